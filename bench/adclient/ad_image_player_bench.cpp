// The game's fetch of the composed ad picture, and the decoding of a long
// animation on the decoder's single thread.
#include <benchmark/benchmark.h>

#include <Magick++.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adclient/ad_image_player.h"
#include "tests/adclient/ad_test_images.h"
#include "tests/platform_store/scratch.h"

namespace {

adtest::Frame Banner(size_t width, size_t height, unsigned seed) {
  adtest::Frame f;
  f.width = width;
  f.height = height;
  f.delay = 10;
  f.rgb = adtest::Noise(width, height, seed);
  return f;
}

void BM_GetRGBImage(benchmark::State& state) {
  size_t width = static_cast<size_t>(state.range(0)), height = static_cast<size_t>(state.range(1));
  scratch::Folder dir;
  AdImagePlayer player;
  player.Pause(true);
  std::string path = dir / "banner.gif";
  if (!adtest::WriteImage(path, {Banner(width, height, 1)}) || !player.Show(path)) {
    state.SkipWithError("banner not shown");
    return;
  }
  for (auto _ : state) {
    unsigned char* rgb = nullptr;
    int w = 0, h = 0;
    player.GetRGBImage(&rgb, &w, &h);
    benchmark::DoNotOptimize(rgb);
    player.Release(rgb);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * width * height * 3));
}
BENCHMARK(BM_GetRGBImage)->Args({468, 60})->Args({728, 90});

// Show alone: what the game waits for before the first frame; with
// all_frames, also until every frame is decoded.
void BM_Decode30FrameGif(benchmark::State& state) {
  const bool allFrames = state.range(0) != 0;
  scratch::Folder dir;
  AdImagePlayer player;
  player.Pause(true);
  std::vector<adtest::Frame> frames;
  for (unsigned i = 0; i < 30; ++i) frames.push_back(Banner(468, 60, i));
  std::string path = dir / "anim.gif";
  if (!adtest::WriteImage(path, frames)) {
    state.SkipWithError("animation not written");
    return;
  }
  for (auto _ : state) {
    if (!player.Show(path) || (allFrames && !player.WaitForAllFrames(30000)))
      state.SkipWithError("animation not decoded");
    if (!allFrames) {
      // The rest is decoded outside the time, so the next Show does not
      // share the processor with it.
      state.PauseTiming();
      player.WaitForAllFrames(30000);
      state.ResumeTiming();
    }
  }
  state.counters["decoder_threads"] = static_cast<double>(Magick::ResourceLimits::thread());
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * frames.size()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode30FrameGif)->ArgName("all_frames")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// An animation of five 2048 x 1024 frames, the most of that size the
// decoder's memory lets the player animate: its whole decode takes a while.
std::string WriteLargeAnimation(const scratch::Folder& dir) {
  const AdImageLimits defaults = AdImagePlayer::DecodeLimits();
  AdImageLimits roomy = defaults;
  roomy.maxMemoryBytes *= 4;  // the encoder holds more than the decoder
  AdImagePlayer::SetDecodeLimits(roomy);
  std::vector<adtest::Frame> frames(5);
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i].width = 2048;
    frames[i].height = 1024;
    frames[i].color = adtest::Rgb{static_cast<uint8_t>(40 * i), 0, 0};
    frames[i].delay = 10;
  }
  const std::string path = dir / "large.gif";
  const bool written = adtest::WriteImage(path, frames);
  AdImagePlayer::SetDecodeLimits(defaults);
  return written ? path : std::string();
}

// 100 ms after the Show of that animation, while its frames are decoded:
// the player's end (stop_player 1) or the next Show, of a small still
// picture (stop_player 0). Each waits for the decode under way to end.
void BM_EndDecodeUnderWay(benchmark::State& state) {
  const bool stopPlayer = state.range(0) != 0;
  scratch::Folder dir;
  const std::string large = WriteLargeAnimation(dir);
  const std::string still = dir / "still.gif";
  if (large.empty() || !adtest::WriteImage(still, {Banner(468, 60, 1)})) {
    state.SkipWithError("images not written");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto player = std::make_unique<AdImagePlayer>();
    player->Pause(true);
    if (!player->Show(large)) state.SkipWithError("animation not shown");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state.ResumeTiming();
    if (stopPlayer) {
      player.reset();
    } else if (!player->Show(still)) {
      state.SkipWithError("still picture not shown");
    }
    state.PauseTiming();
    player.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EndDecodeUnderWay)
    ->ArgName("stop_player")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
