// The emulated servers' own reader and writer for the service's wire
// encoding: little-endian integers, strings and blocks behind a length.
// Lengths are read unsigned, independently of the client's reader, so a
// fault in the client's encoding shows up instead of being mirrored.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace peers {

using Bytes = std::vector<uint8_t>;

// Thrown by Take when a field would run past the end. Take checks before it advances, so the
// failing field moves nothing, but a count read just before a string or block stays consumed.
struct ShortMessage : std::runtime_error {
  ShortMessage() : std::runtime_error("message shorter than its fields") {}
};

class WireReader {
 public:
  // Keeps a reference, not a copy, so the vector must outlive the reader and stay unchanged while
  // it reads.
  explicit WireReader(const Bytes& bytes) : bytes_(bytes) {}

  uint8_t U8() { return Take(1)[0]; }
  uint16_t U16() {
    const uint8_t* p = Take(2);
    // Low byte first: bytes 0x34 0x12 give 0x1234.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  int16_t S16() { return static_cast<int16_t>(U16()); }
  uint32_t U32() {
    const uint8_t* p = Take(4);
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  }
  // The count is in 16-bit code units, not bytes: a count of 3 takes 6 more bytes.
  std::u16string WStr2() {
    uint16_t count = U16();
    const uint8_t* p = Take(size_t{count} * 2);
    std::u16string text(count, u'\0');
    for (size_t i = 0; i < count; ++i) text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return text;
  }
  std::string Str1() {
    uint8_t count = U8();
    const uint8_t* p = Take(count);
    return std::string(reinterpret_cast<const char*>(p), count);
  }
  Bytes Buf1() { return Block(U8()); }
  Bytes Buf2() { return Block(U16()); }
  bool AtEnd() const { return position_ == bytes_.size(); }
  size_t Position() const { return position_; }

 private:
  const uint8_t* Take(size_t n) {
    // position_ never exceeds size, so the subtraction cannot underflow, and n is compared without
    // being added to anything that could overflow.
    if (bytes_.size() - position_ < n) throw ShortMessage();
    const uint8_t* p = bytes_.data() + position_;
    position_ += n;
    return p;
  }
  Bytes Block(size_t n) {
    const uint8_t* p = Take(n);
    return Bytes(p, p + n);
  }

  const Bytes& bytes_;
  size_t position_ = 0;
};

class WireWriter {
 public:
  WireWriter& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  WireWriter& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  WireWriter& S16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
  // Low half first, so U32(0x12345678) writes 78 56 34 12.
  WireWriter& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  WireWriter& WStr2(const std::u16string& text) {
    U16(static_cast<uint16_t>(text.size()));
    for (char16_t unit : text) U16(unit);
    return *this;
  }
  WireWriter& Str1(const std::string& text) {
    U8(static_cast<uint8_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  WireWriter& Buf1(const Bytes& block) {
    U8(static_cast<uint8_t>(block.size()));
    return Raw(block);
  }
  WireWriter& Buf2(const Bytes& block) {
    U16(static_cast<uint16_t>(block.size()));
    return Raw(block);
  }
  WireWriter& Raw(const Bytes& block) {
    bytes_.insert(bytes_.end(), block.begin(), block.end());
    return *this;
  }
  const Bytes& Data() const { return bytes_; }
  // The non-const overload lets the caller change bytes already written, in place.
  Bytes& Data() { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace peers
