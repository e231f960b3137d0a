// The GIF block scan against the decoder's own reading of the same bytes:
// when the decoder reads every frame without an error and within the
// limits, the scan neither refuses the file nor counts or sizes its frames
// otherwise; the scan may give up (unknown reading), never disagree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "adclient/ad_image_player.h"
#include "adclient/gif_frames.h"
#include "tests/adclient/ad_test_images.h"
#include "tests/adclient/fuzz_decode_limits.h"

// The decoder makes many large short-lived allocations; a smaller quarantine
// keeps the run's memory flat.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace {

const AdImageLimits& Limits() {
  static const AdImageLimits limits = [] {
    AdImagePlayer::SetDecodeLimits(FuzzDecodeLimits());  // also sets the decoder's policy up
    return FuzzDecodeLimits();
  }();
  return limits;
}

// The sizes of the frames the decoder reads from the whole file; false when
// it fails or a frame breaks the limits.
bool DecoderReads(const std::string& gif, std::vector<std::pair<size_t, size_t>>& sizes) {
  if (!adtest::DecoderReadsGif(gif, sizes)) return false;
  const AdImageLimits& l = Limits();
  if (sizes.empty() || sizes.size() > l.maxFrames) return false;
  for (const auto& [columns, rows] : sizes) {
    if (columns == 0 || rows == 0 || columns > l.maxWidth || rows > l.maxHeight || columns > l.maxPixels / rows)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const AdImageLimits& l = Limits();
  const std::string gif(reinterpret_cast<const char*>(data), size);
  const GifFrames scan = ScanGifFrames(gif, GifFrameLimits{l.maxWidth, l.maxHeight, l.maxPixels, l.maxFrames});
  if (scan.reading == GifFrames::Reading::kUnknown) return 0;
  std::vector<std::pair<size_t, size_t>> sizes;
  if (!DecoderReads(gif, sizes)) return 0;
  if (scan.reading == GifFrames::Reading::kRefused) abort();  // refuses what the decoder reads
  size_t pixels = 0;
  for (const auto& [columns, rows] : sizes) pixels += columns * rows;
  const size_t firstPixels = sizes.front().first * sizes.front().second;
  if (scan.frames != sizes.size() || scan.pixels != pixels || scan.firstPixels != firstPixels) abort();
  return 0;
}
