#include "adclient/png_chunks.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kSignatureBytes = 8;
// Length, type and CRC around each chunk's data.
constexpr size_t kLengthBytes = 4;
constexpr size_t kFrameBytes = 12;

uint32_t BigEndian32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}

// Critical chunks have an upper-case first letter; of the ancillary ones
// only these change the pixels the decoder delivers.
bool Kept(const char* type) {
  if (type[0] >= 'A' && type[0] <= 'Z') return true;
  for (const char* pixelChunk : {"tRNS", "gAMA", "cHRM", "sRGB"}) {
    if (std::memcmp(type, pixelChunk, 4) == 0) return true;
  }
  return false;
}

}  // namespace

std::string PngPixelChunks(const std::string& png) {
  if (png.size() < kSignatureBytes) return png;
  std::string out = png.substr(0, kSignatureBytes);
  out.reserve(png.size());
  size_t at = kSignatureBytes;
  while (png.size() - at >= kFrameBytes) {
    const size_t dataBytes = BigEndian32(&png[at]);
    if (dataBytes > png.size() - at - kFrameBytes) break;
    const size_t chunkBytes = dataBytes + kFrameBytes;
    if (Kept(&png[at + kLengthBytes])) out.append(png, at, chunkBytes);
    at += chunkBytes;
  }
  out.append(png, at, std::string::npos);
  return out;
}
