// The GIF block scan against the decoder's own reading of the same bytes:
// when the decoder reads every frame without an error and within the
// limits, the scan neither refuses the file nor counts or sizes its frames
// otherwise; the scan may give up (unknown reading), never disagree.
#include <Magick++.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "adclient/ad_image_player.h"
#include "adclient/gif_frames.h"

namespace {

AdImageLimits FuzzLimits() {
  AdImageLimits limits;
  limits.maxFileBytes = 64 << 10;
  limits.maxWidth = 256;
  limits.maxHeight = 256;
  limits.maxPixels = 16384;
  limits.maxMemoryBytes = 32 << 20;
  limits.maxFrames = 16;
  return limits;
}

const AdImageLimits& Limits() {
  static const AdImageLimits limits = [] {
    AdImagePlayer::SetDecodeLimits(FuzzLimits());  // also sets the decoder's policy up
    return FuzzLimits();
  }();
  return limits;
}

// The frames the decoder reads from the whole file; false when it fails or
// a frame breaks the limits.
bool DecoderReads(const std::string& gif, std::vector<Magick::Image>& frames) {
  try {
    Magick::ReadOptions options;
    MagickCore::CopyMagickString(options.imageInfo()->magick, "GIF", MaxTextExtent);
    Magick::readImages(&frames, Magick::Blob(gif.data(), gif.size()), options);
  } catch (const Magick::Warning&) {
  } catch (const std::exception&) {
    return false;
  }
  const AdImageLimits& l = Limits();
  if (frames.empty() || frames.size() > l.maxFrames) return false;
  for (const Magick::Image& frame : frames) {
    if (frame.constImage()->exception.severity >= MagickCore::ErrorException) return false;
    const size_t columns = frame.columns(), rows = frame.rows();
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
  std::vector<Magick::Image> frames;
  if (!DecoderReads(gif, frames)) return 0;
  if (scan.reading == GifFrames::Reading::kRefused) abort();  // refuses what the decoder reads
  size_t pixels = 0;
  for (const Magick::Image& frame : frames) pixels += frame.columns() * frame.rows();
  const size_t firstPixels = frames.front().columns() * frames.front().rows();
  if (scan.frames != frames.size() || scan.pixels != pixels || scan.firstPixels != firstPixels) abort();
  return 0;
}
