// The chunks of a PNG file that the ad player needs: it shows pixels only.
#pragma once
#include <string>

// png (a PNG file, signature included) without its ancillary chunks, but
// for those that steer how the pixels are read (transparency, gamma,
// chromaticities, sRGB). Text, profiles and unknown chunks would otherwise
// be kept whole by the decoder, however far their compressed data expands.
// From the first chunk whose length runs past the end, the rest is copied
// as it is: the decoder then fails on it as before.
std::string PngPixelChunks(const std::string& png);
