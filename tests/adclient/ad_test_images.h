// Ad images for tests and benchmarks, written with the decoder itself:
// solid frames with page offsets, delays, a loop count and transparent
// pixels, and packed RGB pixels to compare pictures with.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace adtest {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};

struct Frame {
  size_t width = 1, height = 1;
  ssize_t x = 0, y = 0;  // page offset
  Rgb color;
  size_t delay = 0;  // hundredths of a second
  std::vector<std::pair<size_t, size_t>> transparent;  // pixels left see-through
  std::vector<uint8_t> rgb;  // when set: the frame's own pixels instead of the colour
};

// Writes the frames as one file of the format ("GIF", "PNG", "JPEG"); the
// first frame's size is the canvas. False when the encoder refuses.
bool WriteImage(const std::string& path, const std::vector<Frame>& frames, size_t loops = 0,
                const std::string& format = "GIF");

// An RGB picture as the player hands it out.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return Rgb{p[0], p[1], p[2]};
  }
};

// The size of every frame the decoder reads from a whole GIF file; false
// when it reports an error (warnings pass).
bool DecoderReadsGif(const std::string& gif, std::vector<std::pair<size_t, size_t>>& sizes);

// width * height random pixels, the same for the same seed.
std::vector<uint8_t> Noise(size_t width, size_t height, unsigned seed);

// A canvas of one colour with rectangles painted over it, to compare with.
Picture Canvas(int width, int height, Rgb color);
void Paint(Picture& picture, int x, int y, int width, int height, Rgb color);

}  // namespace adtest
