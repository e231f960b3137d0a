#include "adclient/ad_image_player.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <Magick++.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/adclient/ad_test_images.h"
#include "tests/adclient/hostile_png.h"
#include "tests/platform_store/scratch.h"

using adtest::Frame;
using adtest::Picture;
using adtest::Rgb;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr auto kPatience = std::chrono::seconds(60);  // upper bound only

// One fetch as the game does it: copy the picture, give the buffer back.
bool Fetch(AdImagePlayer& player, Picture& out) {
  unsigned char* rgb = nullptr;
  int width = -1, height = -1;
  if (!player.GetRGBImage(&rgb, &width, &height)) return false;
  out.width = width;
  out.height = height;
  out.rgb.assign(rgb, rgb + static_cast<size_t>(width) * height * 3);
  player.Release(rgb);
  return true;
}

Rgb Corner(AdImagePlayer& player) {
  Picture p;
  EXPECT_TRUE(Fetch(player, p));
  return p.rgb.empty() ? Rgb{} : p.At(0, 0);
}

// Fetches continuously until the top-left pixel has the colour.
bool WaitForCorner(AdImagePlayer& player, Rgb color) {
  for (auto end = Clock::now() + kPatience; Clock::now() < end;) {
    if (Corner(player) == color) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

void ExpectPicture(AdImagePlayer& player, const Picture& expected) {
  Picture got;
  ASSERT_TRUE(Fetch(player, got));
  ASSERT_EQ(got.width, expected.width);
  ASSERT_EQ(got.height, expected.height);
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      Rgb g = got.At(x, y), e = expected.At(x, y);
      ASSERT_TRUE(g == e) << "pixel " << x << "," << y << " is " << int(g.r) << "," << int(g.g)
                          << "," << int(g.b);
    }
  }
}

Frame Solid(size_t w, size_t h, Rgb color, size_t delay = 0, ssize_t x = 0, ssize_t y = 0) {
  Frame f;
  f.width = w;
  f.height = h;
  f.color = color;
  f.delay = delay;
  f.x = x;
  f.y = y;
  return f;
}

class AdImagePlayerTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<Frame>& frames, size_t loops = 0,
                    const std::string& format = "GIF") {
    std::string path = dir_ / name;
    EXPECT_TRUE(adtest::WriteImage(path, frames, loops, format)) << name;
    return path;
  }

  // The encoder holds every frame and more: it gets room above the
  // decoder's limit while it writes.
  std::string WriteLarge(const std::string& name, size_t frames);

  scratch::Folder dir_;
  AdImagePlayer player_;
};

TEST_F(AdImagePlayerTest, NothingShownGivesNoPicture) {
  unsigned char* rgb = reinterpret_cast<unsigned char*>(1);
  int width = 7, height = 9;
  EXPECT_FALSE(player_.GetRGBImage(&rgb, &width, &height));
  EXPECT_EQ(rgb, nullptr);
  EXPECT_EQ(width, 7);
  EXPECT_EQ(height, 9);
  EXPECT_EQ(player_.Delay(), -1);
}

TEST_F(AdImagePlayerTest, StillImageGivesItsPixels) {
  // Lossless formats give back every pixel; the picture has fewer than 256
  // colours, so GIF keeps them too.
  Frame still;
  still.width = 9;
  still.height = 5;
  still.rgb = adtest::Noise(9, 5, 3);
  Picture expected;
  expected.width = 9;
  expected.height = 5;
  expected.rgb = still.rgb;
  for (std::string format : {"GIF", "PNG"}) {
    SCOPED_TRACE(format);
    ASSERT_TRUE(player_.Show(Write("still." + format, {still}, 0, format)));
    ExpectPicture(player_, expected);
    EXPECT_EQ(player_.Delay(), -1);  // a still picture is never stepped
  }
  // JPEG is lossy: a solid picture within a tolerance.
  ASSERT_TRUE(player_.Show(Write("still.jpg", {Solid(16, 8, Rgb{200, 40, 90})}, 0, "JPEG")));
  Picture got;
  ASSERT_TRUE(Fetch(player_, got));
  ASSERT_EQ(got.width, 16);
  ASSERT_EQ(got.height, 8);
  for (size_t i = 0; i < got.rgb.size(); i += 3) {
    EXPECT_NEAR(got.rgb[i], 200, 6);
    EXPECT_NEAR(got.rgb[i + 1], 40, 6);
    EXPECT_NEAR(got.rgb[i + 2], 90, 6);
  }
  EXPECT_EQ(player_.Delay(), -1);

  // A CMYK JPEG comes out in RGB too.
  std::string cmyk_path = dir_ / "cmyk.jpg";
  Magick::Image cmyk;
  std::vector<uint8_t> red(6 * 4 * 3);
  for (size_t i = 0; i < red.size(); i += 3) red[i] = 255;
  cmyk.read(6, 4, "RGB", MagickCore::CharPixel, red.data());
  cmyk.colorSpace(MagickCore::CMYKColorspace);
  cmyk.write("JPEG:" + cmyk_path);
  ASSERT_TRUE(player_.Show(cmyk_path));
  ASSERT_TRUE(Fetch(player_, got));
  EXPECT_NEAR(got.rgb[0], 255, 8);
  EXPECT_NEAR(got.rgb[1], 0, 8);
  EXPECT_NEAR(got.rgb[2], 0, 8);
}

// Delays of 10, 20 and 0 hundredths, looping without end, the game fetching
// all the time: the first frame stays for two delays on the first pass only,
// a zero delay means 100 ms.
TEST_F(AdImagePlayerTest, AnimationStepsInOrderWithItsDelays) {
  std::string path = Write("anim.gif", {Solid(12, 8, adtest::kRed, 10),
                                        Solid(12, 8, adtest::kGreen, 20),
                                        Solid(12, 8, adtest::kBlue, 0)});
  // Each step happened between the start of the last fetch that saw the old
  // picture and the end of the first fetch that saw the new one.
  struct Step {
    Rgb color;
    Clock::time_point after, before;
  };
  std::vector<Step> steps;
  // Paused while the first delay is read: the player's thread could step
  // past it before this thread reads it.
  player_.Pause(true);
  // The first frame is on show from within the Show, and its delay counts
  // from there.
  Clock::time_point shown = Clock::now();
  ASSERT_TRUE(player_.Show(path));
  ASSERT_TRUE(player_.WaitForAllFrames(20000));
  EXPECT_LE(player_.Delay(), 100);
  player_.Pause(false);
  steps.push_back({adtest::kRed, shown, Clock::now()});
  struct Expected {
    Rgb color;
    int ms;  // how long it stays
  };
  const Expected expected[] = {{adtest::kRed, 200},  {adtest::kGreen, 200}, {adtest::kBlue, 100},
                               {adtest::kRed, 100},  {adtest::kGreen, 200}, {adtest::kBlue, 100},
                               {adtest::kRed, 100}};
  Clock::time_point last_fetch = shown;
  for (auto end = Clock::now() + kPatience; steps.size() < std::size(expected) && Clock::now() < end;) {
    Clock::time_point start = Clock::now();
    Rgb now = Corner(player_);
    if (!(now == steps.back().color)) steps.push_back({now, last_fetch, Clock::now()});
    last_fetch = start;
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(steps.size(), std::size(expected));
  auto ms = [](Clock::duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); };
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(steps[i].color == expected[i].color);
    // Never shorter than its delay; late only by a generous margin.
    EXPECT_GE(ms(steps[i + 1].before - steps[i].after), expected[i].ms - 2);
    EXPECT_LE(ms(steps[i + 1].after - steps[i].before), expected[i].ms + 1500);
  }
  EXPECT_TRUE(steps.back().color == expected[std::size(expected) - 1].color);

  // A failed Show while it runs: the animation goes on.
  EXPECT_FALSE(player_.Show(dir_ / "missing.gif"));
  EXPECT_TRUE(WaitForCorner(player_, adtest::kGreen));
  EXPECT_TRUE(WaitForCorner(player_, adtest::kRed));
}

// The decoder refuses the second frame's pixels (an index past the colour
// table) only when it reads every frame: the first frame stays on show,
// nothing is due, and the player goes on to the next file. Its codes either
// follow the table (read on the player's thread) or do not (read in Show).
TEST_F(AdImagePlayerTest, AnimationWithABrokenLaterFrameStaysOnItsFirst) {
  auto twoBytes = [](unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  const std::string descriptor = "," + twoBytes(0) + twoBytes(0) + twoBytes(1) + twoBytes(1) + '\0';
  const std::string secondFrames[] = {std::string("\x02\x02\x5C\x01\x00", 5),  // index 3
                                      std::string("\x02\x03\xFF\xFF\xFF\x00", 6)};
  for (const std::string& second : secondFrames) {
    const std::string gif = "GIF89a" + twoBytes(1) + twoBytes(1) + std::string("\x80\x00\x00", 3) +
                            std::string("\xFF\x00\x00\x00\x00\xFF", 6) +  // red, blue
                            descriptor + std::string("\x02\x02\x44\x01\x00", 5) +  // index 0
                            descriptor + second + ";";
    scratch::WriteText(dir_ / "broken-second.gif", gif);
    player_.Pause(true);
    ASSERT_TRUE(player_.Show(dir_ / "broken-second.gif"));
    ASSERT_TRUE(player_.WaitForAllFrames(20000));
    EXPECT_EQ(player_.Delay(), -1);
    ExpectPicture(player_, adtest::Canvas(1, 1, adtest::kRed));
    player_.Pause(false);
    EXPECT_TRUE(player_.Show(Write("next.gif", {Solid(5, 4, adtest::kBlue)})));
    ExpectPicture(player_, adtest::Canvas(5, 4, adtest::kBlue));
  }
}

// One pass only: the picture stays as the last frame composed it (a blue
// patch at an offset over the green frame) and nothing is due any more.
TEST_F(AdImagePlayerTest, SinglePassStopsOnTheLastComposedFrame) {
  std::string path = Write("once.gif", {Solid(12, 8, adtest::kRed, 5),
                                        Solid(12, 8, adtest::kGreen, 5),
                                        Solid(4, 3, adtest::kBlue, 5, 6, 4)},
                           1);
  ASSERT_TRUE(player_.Show(path));
  ASSERT_TRUE(player_.WaitForAllFrames(20000));
  for (auto end = Clock::now() + kPatience; player_.Delay() != -1 && Clock::now() < end;) {
    Corner(player_);
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(player_.Delay(), -1);
  Picture expected = adtest::Canvas(12, 8, adtest::kGreen);
  adtest::Paint(expected, 6, 4, 4, 3, adtest::kBlue);
  ExpectPicture(player_, expected);
  std::this_thread::sleep_for(milliseconds(300));  // six delays: still the same
  ExpectPicture(player_, expected);

  // A failed Show keeps the ad and restarts its loop count: the last frame
  // is due for one more step, which ends the pass again. Paused while the
  // delay is read, as that step comes 50 ms after the Show.
  player_.Pause(true);
  EXPECT_FALSE(player_.Show(dir_ / "missing.gif"));
  EXPECT_EQ(player_.Delay(), 50);
  player_.Pause(false);
  for (auto end = Clock::now() + kPatience; player_.Delay() != -1 && Clock::now() < end;) {
    Corner(player_);
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(player_.Delay(), -1);
  ExpectPicture(player_, expected);
}

// Frames composed one step at a time (paused, so only the test steps): an
// opaque frame replaces its rectangle, a transparent pixel shows what is below.
TEST_F(AdImagePlayerTest, FramesAreComposedAtTheirOffsets) {
  Frame see_through = Solid(4, 3, adtest::kGreen, 0, 2, 2);
  see_through.transparent = {{1, 1}, {3, 0}};
  std::string path = Write("compose.gif", {Solid(20, 10, adtest::kRed),
                                           Solid(4, 3, adtest::kBlue, 0, 10, 5), see_through,
                                           Solid(20, 10, adtest::kWhite)});
  player_.Pause(true);
  ASSERT_TRUE(player_.Show(path));
  ASSERT_TRUE(player_.WaitForAllFrames(20000));
  Picture expected = adtest::Canvas(20, 10, adtest::kRed);
  ExpectPicture(player_, expected);
  ASSERT_TRUE(player_.Advance());  // the first frame's second delay
  ExpectPicture(player_, expected);
  ASSERT_TRUE(player_.Advance());
  adtest::Paint(expected, 10, 5, 4, 3, adtest::kBlue);
  ExpectPicture(player_, expected);
  ASSERT_TRUE(player_.Advance());
  adtest::Paint(expected, 2, 2, 4, 3, adtest::kGreen);
  adtest::Paint(expected, 3, 3, 1, 1, adtest::kRed);
  adtest::Paint(expected, 5, 2, 1, 1, adtest::kRed);
  ExpectPicture(player_, expected);
  ASSERT_TRUE(player_.Advance());
  ExpectPicture(player_, adtest::Canvas(20, 10, adtest::kWhite));
  ASSERT_TRUE(player_.Advance());  // back to the first frame, alone
  ExpectPicture(player_, adtest::Canvas(20, 10, adtest::kRed));
}

// Without scene skipping the picture waits for the game's fetch.
TEST_F(AdImagePlayerTest, WithoutSceneSkippingThePictureWaitsForTheGame) {
  player_.SetAllowSceneSkipping(false);
  player_.Pause(true);
  ASSERT_TRUE(player_.Show(Write("wait.gif", {Solid(6, 6, adtest::kRed, 1),
                                              Solid(6, 6, adtest::kGreen, 1),
                                              Solid(6, 6, adtest::kBlue, 1)})));
  ASSERT_TRUE(player_.WaitForAllFrames(20000));
  EXPECT_EQ(Corner(player_), adtest::kRed);
  EXPECT_TRUE(player_.Advance());
  EXPECT_FALSE(player_.Advance());  // not fetched since the last step
  EXPECT_EQ(player_.Delay(), 100);
  EXPECT_EQ(Corner(player_), adtest::kRed);
  EXPECT_TRUE(player_.Advance());
  EXPECT_EQ(Corner(player_), adtest::kGreen);

  // On the player's own thread, with 10 ms delays: the fetch above allows
  // one step, then the picture is held, retried every 100 ms.
  player_.Pause(false);
  for (auto end = Clock::now() + kPatience; player_.Delay() != 100 && Clock::now() < end;)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_EQ(player_.Delay(), 100);
  std::this_thread::sleep_for(milliseconds(300));  // held all along
  EXPECT_EQ(Corner(player_), adtest::kBlue);
  EXPECT_TRUE(WaitForCorner(player_, adtest::kRed));
}

TEST_F(AdImagePlayerTest, RefusedFilesKeepThePreviousAd) {
  std::string good = Write("good.gif", {Solid(5, 4, adtest::kBlue)});
  std::string png_as_gif = Write("really-a-png.gif", {Solid(5, 4, adtest::kGreen)}, 0, "PNG");
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"5\" height=\"4\">"
      "<rect width=\"5\" height=\"4\" fill=\"red\"/></svg>";
  scratch::WriteText(dir_ / "svg.gif", svg);
  scratch::WriteText(dir_ / "svg-with-header.gif", "GIF89a" + svg);
  scratch::WriteText(dir_ / "mvg.gif", "push graphic-context\nviewbox 0 0 5 4\nfill red\n"
                                       "rectangle 0,0 5,4\npop graphic-context\n");
  scratch::WriteText(dir_ / "text.gif", "not an image at all\n");
  scratch::WriteText(dir_ / "empty.gif", "");
  std::string gif = scratch::ReadText(good);
  scratch::WriteText(dir_ / "truncated.gif", gif.substr(0, gif.size() / 2));
  scratch::WriteText(dir_ / "header-only.gif", gif.substr(0, 13));
  ASSERT_EQ(mkfifo((dir_ / "fifo.gif").c_str(), 0600), 0);

  const char* refused[] = {"svg.gif",  "svg-with-header.gif", "mvg.gif",         "text.gif",
                           "empty.gif", "truncated.gif",      "header-only.gif", "fifo.gif",
                           "missing.gif"};
  ASSERT_TRUE(player_.Show(good));
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(player_.Show(dir_ / name));
    ExpectPicture(player_, adtest::Canvas(5, 4, adtest::kBlue));
  }
  // The content decides, not the name: a PNG named ".gif" is a PNG.
  EXPECT_TRUE(player_.Show(png_as_gif));
  ExpectPicture(player_, adtest::Canvas(5, 4, adtest::kGreen));

  // A JPEG cut short decodes with a warning only: its frame is shown.
  Frame noise;
  noise.width = noise.height = 64;
  noise.rgb = adtest::Noise(64, 64, 5);
  std::string jpeg = scratch::ReadText(Write("whole.jpg", {noise}, 0, "JPEG"));
  scratch::WriteText(dir_ / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
  Magick::Image warned;
  EXPECT_THROW(warned.read(dir_ / "cut.jpg"), Magick::Warning);
  EXPECT_TRUE(player_.Show(dir_ / "cut.jpg"));
  Picture cut;
  ASSERT_TRUE(Fetch(player_, cut));
  EXPECT_EQ(cut.width, 64);
}

// The decoder itself refuses every other coder, for any caller in the process.
TEST_F(AdImagePlayerTest, DecoderRefusesOtherCoders) {
  struct Case {
    const char* coder;
    std::string content;
  };
  const Case cases[] = {
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"5\" height=\"4\"/>"},
      {"MVG", "viewbox 0 0 5 4\nfill red\nrectangle 0,0 5,4\n"},
      {"TXT", "hello"},
      {"MSL", "<image><read filename=\"x.gif\"/></image>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coder);
    try {
      Magick::Image image;
      image.magick(c.coder);
      image.read(Magick::Blob(c.content.data(), c.content.size()));
      ADD_FAILURE() << "decoded";
    } catch (const Magick::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("security policy"), std::string::npos) << e.what();
    }
  }
}

int ThreadsInProcess() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// The decoder works on its caller's thread only: even work it would spread
// over worker threads starts none in the game's process.
TEST_F(AdImagePlayerTest, DecoderStartsNoThreads) {
  std::vector<uint8_t> rgb(1400 * 1400 * 3, 90);
  Magick::Image image;
  image.read(1400, 1400, "RGB", MagickCore::CharPixel, rgb.data());
  int before = ThreadsInProcess();
  image.blur(2, 1);
  EXPECT_EQ(ThreadsInProcess(), before);
}

TEST_F(AdImagePlayerTest, ImagesAboveTheLimitsAreRefused) {
  struct Case {
    size_t width, height;
    bool shown;
  };
  // Written before the limits are lowered: the encoder obeys them too.
  const Case cases[] = {{65, 1, false}, {1, 65, false}, {40, 40, false},
                        {64, 16, true}, {16, 64, true}, {32, 32, true}};
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    paths.push_back(Write("big" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".gif",
                          {Solid(c.width, c.height, adtest::kWhite)}));
  }
  std::string frames = Write("frames.gif", std::vector<Frame>(9, Solid(2, 2, adtest::kRed)));
  std::string eight = Write("eight.gif", std::vector<Frame>(8, Solid(2, 2, adtest::kRed)));
  AdImageLimits defaults = AdImagePlayer::DecodeLimits();
  AdImageLimits small;
  small.maxWidth = 64;
  small.maxHeight = 64;
  small.maxPixels = 1024;
  small.maxFrames = 8;
  AdImagePlayer::SetDecodeLimits(small);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(player_.Show(paths[i]), cases[i].shown);
  }
  EXPECT_FALSE(player_.Show(frames));
  EXPECT_TRUE(player_.Show(eight));
  small.maxFileBytes = 16;
  AdImagePlayer::SetDecodeLimits(small);
  EXPECT_FALSE(player_.Show(paths[3]));
  AdImagePlayer::SetDecodeLimits(defaults);
  EXPECT_TRUE(player_.Show(frames));
}

// No single request of the decoder may pass the memory limit: a chunk that
// claims 1.4 GB in a tiny PNG is refused, not allocated.
TEST_F(AdImagePlayerTest, DecoderAllocationsAreCapped) {
  size_t cap = AdImageLimits().maxMemoryBytes;
  EXPECT_EQ(MagickCore::GetMaxMemoryRequest(), cap);
  void* over = MagickCore::AcquireQuantumMemory(1, cap + 1);
  EXPECT_EQ(over, nullptr);
  MagickCore::RelinquishMagickMemory(over);
  void* under = MagickCore::AcquireQuantumMemory(1, 1 << 20);
  EXPECT_NE(under, nullptr);
  MagickCore::RelinquishMagickMemory(under);

  std::string png = scratch::ReadText(Write("small.png", {Solid(4, 4, adtest::kRed)}, 0, "PNG"));
  const size_t after_header = 8 + 25;  // signature and IHDR chunk
  // A gAMA chunk with a bad checksum, then a chunk "TTTT" of 0x54545454 bytes.
  std::string claim = std::string("\0\0\0\x04gAMA", 8) + std::string(24, 'T');
  scratch::WriteText(dir_ / "claim.png", png.substr(0, after_header) + claim + png.substr(after_header));
  EXPECT_FALSE(player_.Show(dir_ / "claim.png"));
}

// The process's peak resident bytes since the last reset.
size_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// Small files whose ancillary chunks expand far beyond them: the player
// shows their pixels, and the whole decode stays within the decoder's
// memory limit, since nothing but pixels is kept.
TEST_F(AdImagePlayerTest, ExpandingChunksStayWithinTheMemoryLimit) {
  using adtest::ExpandingChunk;
  const size_t kMiB = 1 << 20;
  struct Row {
    const char* name;
    ExpandingChunk kind;
    size_t count;
    size_t expandedBytes;
  } rows[] = {
      {"compressed text", ExpandingChunk::kCompressedText, 3, 120 * kMiB},
      {"international text", ExpandingChunk::kInternationalText, 3, 120 * kMiB},
      {"colour profile", ExpandingChunk::kColourProfile, 1, 120 * kMiB},
  };
  const size_t limit = AdImageLimits().maxMemoryBytes;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = dir_ / "expanding.png";
    scratch::WriteText(file, adtest::ExpandingPng(16, 8, row.kind, row.count, row.expandedBytes));
    EXPECT_LT(scratch::ReadText(file).size(), 1 * kMiB);
    ASSERT_TRUE(ResetPeakResident());
    const size_t before = PeakResidentBytes();
    ASSERT_TRUE(player_.Show(file));
    const size_t growth = std::max(PeakResidentBytes(), before) - before;
    EXPECT_LT(growth, limit) << growth / kMiB << " MiB";
    ExpectPicture(player_, adtest::Canvas(16, 8, adtest::kRed));
  }
}

// Frames of 2048 x 1024, each in a colour of its own.
std::vector<Frame> LargeFrames(size_t count) {
  const Rgb colors[] = {adtest::kRed, adtest::kGreen, adtest::kBlue, adtest::kWhite,
                        Rgb{255, 255, 0}, Rgb{0, 255, 255}, Rgb{255, 0, 255}};
  std::vector<Frame> frames;
  for (size_t i = 0; i < count; ++i) frames.push_back(Solid(2048, 1024, colors[i % std::size(colors)], 10));
  return frames;
}

std::string AdImagePlayerTest::WriteLarge(const std::string& name, size_t frames) {
  const AdImageLimits defaults = AdImagePlayer::DecodeLimits();
  AdImageLimits roomy = defaults;
  roomy.maxMemoryBytes *= 4;
  AdImagePlayer::SetDecodeLimits(roomy);
  std::string path = Write(name, LargeFrames(frames));
  AdImagePlayer::SetDecodeLimits(defaults);
  return path;
}

size_t DecoderBytes() { return MagickCore::GetMagickResource(MagickCore::MemoryResource); }

// An animation is shown only when all its frames and the picture they are
// composed on fit in the decoder's memory beside what is shown; one that is
// shown steps through every frame. Each of these frames takes a sixth of the
// memory limit: five and the picture fit, six do not.
TEST_F(AdImagePlayerTest, AnimationsShownAreThoseThatFitAndTheyStep) {
  struct Case {
    size_t frames;
    bool shown;
  };
  const Case cases[] = {{2, true}, {5, true}, {6, false}};
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(WriteLarge("large" + std::to_string(c.frames) + ".gif", c.frames));
  const std::string small = Write("small.gif", {Solid(4, 4, adtest::kBlue, 5), Solid(4, 4, adtest::kRed, 5)});
  player_.Pause(true);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(paths[i]);
    ASSERT_TRUE(player_.Show(small));
    ASSERT_TRUE(player_.WaitForAllFrames(20000));
    ASSERT_EQ(player_.Show(paths[i]), c.shown);
    ASSERT_TRUE(player_.WaitForAllFrames(240000));
    if (!c.shown) {
      EXPECT_EQ(Corner(player_), adtest::kBlue);  // the previous ad stays
      continue;
    }
    EXPECT_GE(player_.Delay(), 0);
    const std::vector<Frame> frames = LargeFrames(c.frames);
    EXPECT_EQ(Corner(player_), frames[0].color);
    ASSERT_TRUE(player_.Advance());  // the first frame's second delay
    for (size_t f = 1; f < frames.size(); ++f) {
      ASSERT_TRUE(player_.Advance());
      EXPECT_EQ(Corner(player_), frames[f].color) << "frame " << f;
    }
    ASSERT_TRUE(player_.Advance());
    EXPECT_EQ(Corner(player_), frames[0].color);
  }
  // Beside an ad of five such frames, a second one does not fit.
  ASSERT_TRUE(player_.Show(paths[1]));
  ASSERT_TRUE(player_.WaitForAllFrames(240000));
  EXPECT_FALSE(player_.Show(paths[0]));
  EXPECT_GE(player_.Delay(), 0);
  ASSERT_TRUE(player_.Advance());
  ASSERT_TRUE(player_.Advance());
  EXPECT_EQ(Corner(player_), adtest::kGreen);
}

// A Show ends the decode of the animation shown before and waits until its
// frames are freed, so that nothing of it competes with the new file; a
// Show that fails lets that decode start again.
TEST_F(AdImagePlayerTest, ShowEndsTheDecodeUnderWay) {
  const std::string large = WriteLarge("large.gif", 5);
  const std::string still = Write("still.png", {Solid(16, 8, adtest::kRed)}, 0, "PNG");
  const size_t frameBytes = 2048 * 1024 * 8;  // at the least
  // Until the player's thread holds a frame beside the one shown.
  auto decodeUnderWay = [&] {
    for (auto end = Clock::now() + kPatience; Clock::now() < end;) {
      if (DecoderBytes() >= 2 * frameBytes) return true;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
  };
  player_.Pause(true);
  ASSERT_TRUE(player_.Show(large));
  ASSERT_TRUE(decodeUnderWay());
  ASSERT_TRUE(player_.Show(still));
  EXPECT_LT(DecoderBytes(), frameBytes);
  ExpectPicture(player_, adtest::Canvas(16, 8, adtest::kRed));

  ASSERT_TRUE(player_.Show(large));
  ASSERT_TRUE(decodeUnderWay());
  EXPECT_FALSE(player_.Show(dir_ / "missing.gif"));
  ASSERT_TRUE(player_.WaitForAllFrames(240000));
  EXPECT_GE(player_.Delay(), 0);
  ASSERT_TRUE(player_.Advance());
  ASSERT_TRUE(player_.Advance());
  EXPECT_EQ(Corner(player_), adtest::kGreen);
}

TEST_F(AdImagePlayerTest, ReleaseTwiceAndUnknownBuffersAreHarmless) {
  ASSERT_TRUE(player_.Show(Write("release.gif", {Solid(3, 3, adtest::kRed)})));
  unsigned char* first = nullptr;
  unsigned char* second = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(player_.GetRGBImage(&first, &w, &h));
  ASSERT_TRUE(player_.GetRGBImage(&second, &w, &h));
  EXPECT_NE(first, second);
  player_.Release(first);
  player_.Release(first);
  unsigned char local[9];
  player_.Release(local);
  player_.Release(nullptr);
  EXPECT_EQ(second[0], 255);  // the other buffer is untouched
  // second is never released: the player frees it when it ends.
}

// The game fetches and releases while the manager shows new ads and the
// player steps: every picture is whole and one of the ads.
TEST(AdImagePlayerThreads, FetchWhileShowingAndStepping) {
  scratch::Folder dir;
  std::vector<std::string> ads;
  for (int i = 0; i < 3; ++i) {
    std::vector<Frame> frames;
    for (Rgb c : {adtest::kRed, adtest::kGreen, adtest::kBlue}) frames.push_back(Solid(8 + i, 6, c, 1));
    ads.push_back(dir / ("ad" + std::to_string(i) + ".gif"));
    ASSERT_TRUE(adtest::WriteImage(ads.back(), frames));
  }
  auto player = std::make_unique<AdImagePlayer>();
  ASSERT_TRUE(player->Show(ads[0]));
  std::atomic<bool> done{false};
  std::thread manager([&] {
    for (int round = 0; round < 60; ++round) {
      player->Show(ads[round % ads.size()]);
      std::this_thread::sleep_for(milliseconds(5));
    }
    done = true;
  });
  int fetched = 0;
  // At least one fetch, however the two threads are scheduled.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done || (fetched == 0 && std::chrono::steady_clock::now() < end)) {
    unsigned char* rgb = nullptr;
    int w = 0, h = 0;
    if (player->GetRGBImage(&rgb, &w, &h)) {
      EXPECT_TRUE(w >= 8 && w <= 10 && h == 6);
      Rgb c{rgb[0], rgb[1], rgb[2]};
      EXPECT_TRUE(c == adtest::kRed || c == adtest::kGreen || c == adtest::kBlue);
      // Kept now and then, to be freed by the player's end.
      if (++fetched % 50 != 0) player->Release(rgb);
    }
  }
  manager.join();
  player->Pause(true);
  player.reset();
  EXPECT_GT(fetched, 0);
}

}  // namespace
