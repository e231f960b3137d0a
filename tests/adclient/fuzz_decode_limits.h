// The decoder's limits in the ad image fuzz targets: small, so that every
// input decodes quickly and within little memory.
#pragma once
#include "adclient/ad_image_player.h"

inline AdImageLimits FuzzDecodeLimits() {
  AdImageLimits limits;
  limits.maxFileBytes = 64 << 10;
  limits.maxWidth = 256;
  limits.maxHeight = 256;
  limits.maxPixels = 16384;
  limits.maxMemoryBytes = 32 << 20;
  limits.maxFrames = 16;
  return limits;
}
