// The frames of a GIF file read from its block structure alone: the player
// checks an animation's frame count and sizes without decoding any of it.
#pragma once
#include <cstddef>
#include <string>

struct GifFrameLimits {
  size_t maxWidth;
  size_t maxHeight;
  size_t maxPixels;  // per frame
  size_t maxFrames;
};

// True with the number of images in gif (a GIF file, signature included)
// when there is at least one, at most maxFrames, and each has a size within
// the limits. False for an image with no size or one above them, for more
// images than maxFrames, and for an image cut short before its data or
// with an LZW code size above 12. One linear pass; the pixels are not
// looked at, so the full decode still checks every frame it delivers.
bool GifFramesWithin(const std::string& gif, const GifFrameLimits& limits, size_t& frames);
