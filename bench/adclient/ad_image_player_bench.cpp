// The game's fetch of the composed ad picture, and the decoding of a long
// animation on the decoder's single thread.
#include <benchmark/benchmark.h>

#include <Magick++.h>

#include <string>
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

}  // namespace

BENCHMARK_MAIN();
