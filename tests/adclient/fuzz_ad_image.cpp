// Ad image decoding through the player, with the decoder's coder policy and
// small limits in force; each input is shown, stepped through and exported.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "adclient/ad_image_player.h"
#include "platform/event.h"
#include "tests/adclient/fuzz_decode_limits.h"

// The decoder makes many large short-lived allocations; a smaller quarantine
// keeps the run's memory flat and its pace high.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace {

AdImagePlayer& Player() {
  static AdImagePlayer* player = [] {
    AdImagePlayer::SetDecodeLimits(FuzzDecodeLimits());
    auto* p = new AdImagePlayer;
    p->Pause(true);  // only this target steps
    return p;
  }();
  return *player;
}

// The input as a file in memory: the player reads files by path.
int InputFile() {
  static const int fd = memfd_create("fuzz_ad_image", MFD_CLOEXEC);
  return fd;
}

const std::string& InputPath() {
  static const std::string path = "/proc/self/fd/" + std::to_string(InputFile());
  return path;
}

void Fetch(AdImagePlayer& player) {
  unsigned char* rgb = nullptr;
  int width = 0, height = 0;
  if (player.GetRGBImage(&rgb, &width, &height)) {
    volatile unsigned char last = rgb[static_cast<size_t>(width) * height * 3 - 1];
    (void)last;
    player.Release(rgb);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AdImagePlayer& player = Player();
  if (ftruncate(InputFile(), 0) != 0 ||
      pwrite(InputFile(), data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  if (player.Show(InputPath()) && player.WaitForAllFrames(platform::kInfinite)) {
    // Every frame composed once, and a wrap back to the first.
    for (int step = 0; step < 18; ++step) {
      Fetch(player);
      player.Advance();
    }
    Fetch(player);
  }
  return 0;
}
