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

struct GifFrames {
  enum class Reading {
    kWithin,   // the decoder reads these frames, each within the limits
    kRefused,  // the decoder's reading breaks a limit or holds no image
    kUnknown,  // codes the decoder reads in a way this scan cannot follow
  };
  Reading reading = Reading::kRefused;
  size_t frames = 0;       // images the decoder allocates, a broken last one included
  size_t pixels = 0;       // their pixels together
  size_t firstPixels = 0;  // the first image's: the size of the composed picture
};

// Reads gif (a GIF file, signature included) as the decoder does, so that
// both see the same images: an application extension's first sub-block is
// read even when it is empty, an extension labelled ',' is followed by an
// image, and an image ends with the sub-block that holds the code of its
// last pixel, so that data sub-blocks after it are read as blocks.
// Refused: an image with no size or one above the limits, more images than
// maxFrames, no image at all, an image cut short before its data or with
// an LZW code size above 12. An image whose codes run out before its last
// pixel ends the reading, as the decoder stops there. Linear in the file's
// size; pixels are counted from the codes, never stored.
GifFrames ScanGifFrames(const std::string& gif, const GifFrameLimits& limits);
