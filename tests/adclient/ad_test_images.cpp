/*
 * Builds test images through Magick++. MakeFrame turns a Frame into one image from packed RGB
 * pixels, filling in a solid colour when the frame has no pixels of its own. WriteImage gives
 * every frame the first frame's canvas and its own offset, then writes all the frames as one file.
 * DecoderReadsGif reads a GIF back from memory and collects each frame's size.
 */
#include "tests/adclient/ad_test_images.h"

#include <Magick++.h>

#include <cstdio>
#include <random>

namespace adtest {

namespace {

Magick::Image MakeFrame(const Frame& f) {
  // From pixels: the decoder's coders for solid colours are refused in-process.
  std::vector<uint8_t> rgb = f.rgb;
  if (rgb.empty()) {
    // Three bytes per pixel, so a 468x60 frame gets 84240 bytes, filled with r, g, b triples.
    rgb.resize(f.width * f.height * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
      rgb[i] = f.color.r;
      rgb[i + 1] = f.color.g;
      rgb[i + 2] = f.color.b;
    }
  }
  Magick::Image image;
  image.read(f.width, f.height, "RGB", MagickCore::CharPixel, rgb.data());
  if (!f.transparent.empty()) {
    image.matte(true);
    for (const auto& [x, y] : f.transparent) image.pixelColor(x, y, Magick::Color("transparent"));
  }
  image.animationDelay(f.delay);
  return image;
}

}  // namespace

bool WriteImage(const std::string& path, const std::vector<Frame>& frames, size_t loops,
                const std::string& format) {
  try {
    std::vector<Magick::Image> images;
    for (const Frame& f : frames) images.push_back(MakeFrame(f));
    // The first frame's size becomes every page's canvas, while each frame keeps its own x, y
    // offset.
    const Frame& canvas = frames.front();
    for (size_t i = 0; i < images.size(); ++i)
      images[i].page(Magick::Geometry(canvas.width, canvas.height, frames[i].x, frames[i].y));
    images.front().animationIterations(loops);
    // The format prefix picks the encoder whatever the path's extension, as in "GIF:" followed by
    // the path.
    Magick::writeImages(images.begin(), images.end(), format + ":" + path);
    return true;
  } catch (const std::exception& e) {
    fprintf(stderr, "WriteImage %s: %s\n", path.c_str(), e.what());
    return false;
  }
}

bool DecoderReadsGif(const std::string& gif, std::vector<std::pair<size_t, size_t>>& sizes) {
  std::vector<Magick::Image> frames;
  try {
    Magick::ReadOptions options;
    MagickCore::CopyMagickString(options.imageInfo()->magick, "GIF", MaxTextExtent);
    Magick::readImages(&frames, Magick::Blob(gif.data(), gif.size()), options);
  } catch (const Magick::Warning&) {
  } catch (const std::exception&) {
    return false;
  }
  // Warnings end up here, so frames read before a warning are still checked; a failed read returns
  // before sizes is cleared.
  sizes.clear();
  for (const Magick::Image& frame : frames) {
    // A frame whose own exception reaches error severity fails the whole check, leaving sizes
    // partly filled.
    if (frame.constImage()->exception.severity >= MagickCore::ErrorException) return false;
    sizes.emplace_back(frame.columns(), frame.rows());
  }
  return true;
}

std::vector<uint8_t> Noise(size_t width, size_t height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> rgb(width * height * 3);
  // Only the low byte of each 32-bit draw is kept, so the same seed always gives the same bytes.
  for (uint8_t& p : rgb) p = static_cast<uint8_t>(random());
  return rgb;
}

Picture Canvas(int width, int height, Rgb color) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgb.resize(static_cast<size_t>(width) * height * 3);
  Paint(p, 0, 0, width, height, color);
  return p;
}

void Paint(Picture& picture, int x, int y, int width, int height, Rgb color) {
  for (int row = y; row < y + height; ++row) {
    for (int col = x; col < x + width; ++col) {
      uint8_t* p = &picture.rgb[(static_cast<size_t>(row) * picture.width + col) * 3];
      p[0] = color.r;
      p[1] = color.g;
      p[2] = color.b;
    }
  }
}

}  // namespace adtest
