// Counting and sizing a GIF's frames from its blocks, checked against the
// decoder's own reading of the same files.
#include "adclient/gif_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/adclient/ad_test_images.h"
#include "tests/platform_store/scratch.h"

namespace {

constexpr GifFrameLimits kLimits{64, 32, 1024, 4};

std::string Short(unsigned value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// A GIF built block by block: a 2-colour global table and 1-pixel images
// of valid LZW data, so the decoder reads every whole one.
struct GifBuilder {
  std::string bytes = "GIF89a" + Short(8) + Short(8) + std::string("\x80\x00\x00", 3) + std::string(6, '\x7F');

  GifBuilder& Image(unsigned width = 1, unsigned height = 1, const std::string& localTable = "") {
    bytes += "," + Short(0) + Short(0) + Short(width) + Short(height);
    bytes += localTable.empty() ? '\0' : static_cast<char>(0x80);
    bytes += localTable;
    bytes += std::string("\x02\x02\x44\x01\x00", 5);
    return *this;
  }
  GifBuilder& Delay() {
    bytes += std::string("!\xF9\x04\x00\x0A\x00\x00\x00", 8);
    return *this;
  }
  GifBuilder& Comment(size_t length) {
    bytes += "!\xFE";
    for (size_t left = length; left > 0;) {
      size_t block = left < 255 ? left : 255;
      bytes += static_cast<char>(block) + std::string(block, 'c');
      left -= block;
    }
    bytes += '\0';
    return *this;
  }
  // An image whose pixels are complete after its first data sub-block,
  // followed by one more sub-block of the given bytes.
  GifBuilder& ImageWithLeftover(const std::string& leftover) {
    bytes += "," + Short(0) + Short(0) + Short(1) + Short(1) + '\0';
    bytes += std::string("\x02\x02\x44\x01", 4) + static_cast<char>(leftover.size()) + leftover + '\0';
    return *this;
  }
  GifBuilder& Raw(const std::string& raw) {
    bytes += raw;
    return *this;
  }
  std::string End() const { return bytes + ";"; }
};

// How many frames the decoder reads from the whole file; -1 on an error.
int DecoderFrames(const std::string& gif) {
  std::vector<std::pair<size_t, size_t>> sizes;
  return adtest::DecoderReadsGif(gif, sizes) ? static_cast<int>(sizes.size()) : -1;
}

TEST(GifFrames, CountsWhatTheDecoderReadsAndRefusesWhatBreaksTheLimits) {
  struct Case {
    const char* name;
    std::string gif;
    bool within;
    size_t frames;            // when within
    bool wholePixels = true;  // the decoder reads every frame whole
  };
  const std::string oneFrame = GifBuilder().Image().End();
  const Case cases[] = {
      {"one frame", oneFrame, true, 1},
      {"frames with delays and a comment", GifBuilder().Delay().Image().Comment(600).Delay().Image().Image().End(),
       true, 3},
      {"a local colour table", GifBuilder().Image(1, 1, std::string(6, '\x10')).Image().End(), true, 2},
      {"stray bytes between blocks", GifBuilder().Image().Raw(std::string("\x00\x55\x07", 3)).Image().End(), true,
       2},
      {"no trailer", GifBuilder().Image().Image().bytes, true, 2},
      {"as many frames as allowed", GifBuilder().Image().Image().Image().Image().End(), true, 4},
      {"largest allowed frame", GifBuilder().Image(32, 32).End(), true, 1, false},
      {"one frame too many", GifBuilder().Image().Image().Image().Image().Image().End(), false, 0},
      {"too wide", GifBuilder().Image(65, 1).End(), false, 0},
      {"too high", GifBuilder().Image(1, 33).End(), false, 0},
      {"too many pixels", GifBuilder().Image(64, 17).End(), false, 0},
      {"no width", GifBuilder().Image(0, 1).End(), false, 0},
      {"no height in a later frame", GifBuilder().Image().Image(1, 0).End(), false, 0},
      {"no frame at all", GifBuilder().Comment(3).End(), false, 0},
      {"header only", oneFrame.substr(0, 13), false, 0},
      {"global table cut short", oneFrame.substr(0, 16), false, 0},
      {"descriptor cut short", oneFrame.substr(0, 19 + 5), false, 0},
      {"local table cut short", GifBuilder().Image(1, 1, std::string(6, '\x10')).bytes.substr(0, 19 + 10 + 3),
       false, 0},
      {"no code size", oneFrame.substr(0, 19 + 10), false, 0},
      {"code size above 12",
       GifBuilder().Raw("," + Short(0) + Short(0) + Short(1) + Short(1) + '\0' + "\x0D\x00").End(), false, 0},
      // The decoder reads on after an application extension's empty first
      // sub-block: here the next image's bytes are that extension's data.
      {"application extension with an empty first sub-block",
       GifBuilder().Image().Raw(std::string("!\xFF\x00", 3)).Image().Image().End(), true, 1},
      {"application extension with data", GifBuilder().Raw(std::string("!\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19)).Image().Image().End(),
       true, 2},
      // Sub-blocks left after an image's last pixel are read as blocks.
      {"left-over sub-block of length ';' ends the file",
       GifBuilder().ImageWithLeftover(std::string(0x3B, '\x01')).Image(65, 1).Image().End(), true, 1},
      {"left-over sub-block of length ',' starts an image",
       GifBuilder()
           .ImageWithLeftover(Short(0) + Short(0) + Short(1) + Short(1) + '\0' + std::string("\x02\x02\x44\x01\x00", 5) +
                              std::string(0x2C - 14, '\0'))
           .Image()
           .End(),
       true, 3},
      {"extension labelled as an image",
       GifBuilder()
           .Image()
           .Raw(std::string("!,\x00", 3) + Short(0) + Short(0) + Short(1) + Short(1) + '\0' +
                std::string("\x02\x02\x44\x01\x00", 5))
           .End(),
       true, 2},
      {"codes end before their sub-block does",
       GifBuilder()
           .Raw("," + Short(0) + Short(0) + Short(1) + Short(1) + '\0' + std::string("\x02\x03\x44\x01,\x00", 6))
           .Image()
           .End(),
       true, 2},
      {"left-over sub-block of harmless bytes", GifBuilder().ImageWithLeftover("\x01\x02").Image().End(), true, 2},
      {"extension label missing", GifBuilder().Image().Raw("!").bytes, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GifFrames scan = ScanGifFrames(c.gif, kLimits);
    EXPECT_EQ(scan.reading == GifFrames::Reading::kWithin, c.within);
    if (c.within) {
      EXPECT_EQ(scan.frames, c.frames);
    }
    if (c.within && c.wholePixels) {
      EXPECT_EQ(DecoderFrames(c.gif), static_cast<int>(c.frames)) << "the decoder reads the same frames";
    }
  }
}

// Files written by the encoder: the count is the decoder's, whatever the
// frames hold.
TEST(GifFrames, EncodedAnimationsCountAsTheDecoderReadsThem) {
  scratch::Folder folder;
  std::vector<adtest::Frame> frames(3);
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i].width = 40;
    frames[i].height = 20;
    frames[i].x = static_cast<ssize_t>(i);
    frames[i].delay = 5;
    frames[i].rgb = adtest::Noise(40, 20, static_cast<unsigned>(i + 1));
  }
  frames[1].transparent = {{0, 0}, {3, 4}};
  ASSERT_TRUE(adtest::WriteImage(folder / "noise.gif", frames, 2));
  const std::string gif = scratch::ReadText(folder / "noise.gif");
  const GifFrames scan = ScanGifFrames(gif, GifFrameLimits{64, 64, 4096, 8});
  ASSERT_EQ(scan.reading, GifFrames::Reading::kWithin);
  EXPECT_EQ(scan.frames, 3u);
  EXPECT_EQ(scan.pixels, 3u * 40 * 20);
  EXPECT_EQ(DecoderFrames(gif), 3);
}

// Where each image's data sub-blocks end (the offset of their empty
// terminator) in a well-formed file.
std::vector<size_t> ImageDataEnds(const std::string& gif) {
  auto byte = [&](size_t at) { return static_cast<unsigned char>(gif[at]); };
  auto table = [](unsigned char packed) { return (packed & 0x80) ? 3u << ((packed & 0x07) + 1) : 0u; };
  auto skipBlocks = [&](size_t at) {
    while (byte(at) != 0) at += 1 + byte(at);
    return at;
  };
  std::vector<size_t> ends;
  size_t at = 13 + table(byte(10));
  while (at < gif.size() && byte(at) != ';') {
    if (byte(at) == '!') {
      at = skipBlocks(at + 2) + 1;
    } else {
      at += 10;
      at += table(byte(at - 1)) + 1;
      ends.push_back(skipBlocks(at));
      at = ends.back() + 1;
    }
  }
  return ends;
}

// Encoded frames of noise, with one more sub-block after one image's codes:
// the scan ends where the decoder ends each image's codes, so it reads the
// left-over block as the decoder does.
TEST(GifFrames, LeftOverBlocksAfterEncodedFramesReadAsTheDecoderDoes) {
  scratch::Folder folder;
  std::vector<adtest::Frame> frames(3);
  const size_t sizes[][2] = {{40, 20}, {64, 48}, {7, 3}};
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i].width = sizes[i][0];
    frames[i].height = sizes[i][1];
    frames[i].rgb = adtest::Noise(sizes[i][0], sizes[i][1], static_cast<unsigned>(i + 7));
  }
  ASSERT_TRUE(adtest::WriteImage(folder / "noise.gif", frames));
  const std::string gif = scratch::ReadText(folder / "noise.gif");
  const std::vector<size_t> ends = ImageDataEnds(gif);
  ASSERT_EQ(ends.size(), 3u);
  const std::string hidden = Short(0) + Short(0) + Short(1) + Short(1) + '\0' +
                             std::string("\x02\x02\x44\x01\x00", 5) + std::string(0x2C - 14, '\0');
  const std::string leftovers[] = {std::string(1, static_cast<char>(0x3B)) + std::string(0x3B, '\x01'),
                                   std::string(1, static_cast<char>(0x2C)) + hidden, std::string("\x02\x01\x02", 3)};
  const GifFrameLimits limits{64, 64, 4096, 8};
  for (size_t image = 0; image < ends.size(); ++image) {
    for (const std::string& leftover : leftovers) {
      SCOPED_TRACE("after image " + std::to_string(image) + ", a block of " + std::to_string(leftover.size() - 1));
      std::string file = gif;
      file.insert(ends[image], leftover);
      const GifFrames scan = ScanGifFrames(file, limits);
      ASSERT_EQ(scan.reading, GifFrames::Reading::kWithin);
      EXPECT_EQ(static_cast<int>(scan.frames), DecoderFrames(file));
    }
  }
}

}  // namespace
