/*
 * Builds PNG files whose chunks inflate to far more bytes than they store. ExpandingPng writes the
 * signature and an IHDR for 8-bit RGB, then count chunks of the chosen kind that all hold the same
 * deflate stream, then a real IDAT of red pixels and an IEND. Each chunk carries its length and a
 * CRC-32 over its type and data, so a reader gets past the chunk framing to the compressed
 * content.
 */
#include "tests/adclient/hostile_png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace adtest {
namespace {

// Big-endian, the byte order PNG uses for lengths, sizes and CRCs.
void Put32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  png += typed;
  // The CRC covers the type and data but not the length field.
  Put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                         static_cast<uInt>(typed.size()))));
}

// head followed by fillBytes of fill, deflated a block at a time so the
// generator never holds the expanded data itself.
std::string Deflated(const std::string& head, size_t fillBytes, char fill) {
  z_stream z{};
  deflateInit(&z, 9);
  std::string out;
  char buffer[1 << 14];
  auto run = [&](const std::string& data, size_t n, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(n);
    // A full output buffer may mean deflate has more to write, so the loop goes on until it leaves
    // room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  };
  run(head, head.size(), Z_NO_FLUSH);
  const std::string block(1 << 16, fill);
  for (size_t left = fillBytes; left > 0;) {
    const size_t n = std::min(left, block.size());
    left -= n;
    run(block, n, Z_NO_FLUSH);
  }
  // Finishing with no input flushes what deflate still holds and writes the stream's end.
  run(std::string(), 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// The fields of an ICC profile header that the PNG library checks.
std::string ProfileHeader(size_t size) {
  std::string header(132, '\0');
  // The first four bytes give the profile size big-endian, equal to the inflated length built
  // below.
  for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
  header[8] = 2;
  std::memcpy(&header[12], "mntrRGB XYZ ", 12);
  std::memcpy(&header[36], "acsp", 4);
  return header;
}

std::string Pixels(size_t width, size_t height) {
  std::string rows;
  for (size_t y = 0; y < height; ++y) {
    rows.push_back('\0');  // no filter
    for (size_t x = 0; x < width; ++x) rows += std::string("\xFF\x00\x00", 3);
  }
  return Deflated(rows, 0, '\0');
}

}  // namespace

std::string ExpandingPng(size_t width, size_t height, ExpandingChunk kind, size_t count, size_t expandedBytes) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  Put32(header, static_cast<uint32_t>(width));
  Put32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  Chunk(png, "IHDR", header);
  // The stream is deflated once and reused, so count chunks expand to count times expandedBytes; a
  // profile's 132-byte header plus expandedBytes - 132 zeros comes to exactly expandedBytes.
  std::string text = kind == ExpandingChunk::kColourProfile
                         ? Deflated(ProfileHeader(expandedBytes), expandedBytes - 132, '\0')
                         : Deflated("", expandedBytes, 'A');
  for (size_t i = 0; i < count; ++i) {
    std::string keyword = "Comment" + std::to_string(i);
    // Numbered keywords keep each chunk's name distinct; the NUL ends the keyword.
    keyword.push_back('\0');
    switch (kind) {
      case ExpandingChunk::kCompressedText:
        Chunk(png, "zTXt", keyword + std::string(1, '\0') + text);
        break;
      case ExpandingChunk::kInternationalText:
        // Compressed, deflate, no language, no translated keyword.
        Chunk(png, "iTXt", keyword + std::string("\x01\x00\x00\x00", 4) + text);
        break;
      case ExpandingChunk::kColourProfile:
        Chunk(png, "iCCP", keyword + std::string(1, '\0') + text);
        break;
    }
  }
  // Each row starts with filter byte 0 and holds 3 bytes per pixel, matching the 8-bit RGB header.
  Chunk(png, "IDAT", Pixels(width, height));
  Chunk(png, "IEND", "");
  return png;
}

}  // namespace adtest
