// An RGB canvas to paint the local ad server's banner on in code:
// rectangles, and text in a small built-in 5x7 bitmap font.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/adclient/ad_test_images.h"

class BannerCanvas {
 public:
  BannerCanvas(int width, int height, adtest::Rgb background);

  void Fill(int x, int y, int width, int height, adtest::Rgb color);
  // A frame of the given thickness along the inside of the rectangle.
  void Border(int x, int y, int width, int height, int thickness, adtest::Rgb color);
  // Capital letters, digits, blanks and "!>-:" at (x, y), each font pixel
  // scale x scale; other characters show as blanks.
  void Text(int x, int y, int scale, const std::string& text, adtest::Rgb color);
  // The pixel width Text gives the text at that scale.
  static int TextWidth(const std::string& text, int scale);

  // The pixels of a rectangle inside the canvas, row by row, as an
  // animation frame wants them.
  std::vector<uint8_t> Crop(int x, int y, int width, int height) const;

 private:
  int width_, height_;
  std::vector<uint8_t> rgb_;
};
