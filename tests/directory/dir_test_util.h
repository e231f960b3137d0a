// Byte helpers for the directory tests.
#pragma once
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/byte_buffer.h"

namespace dirtest {

using Bytes = std::vector<uint8_t>;

// "05 0200 6700": hex digits, spaces ignored.
inline Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text) {
    // Every non-hex character is skipped, not only spaces, and an unpaired last digit is dropped.
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The body behind a 4-byte little-endian prefix counting the whole message.
inline Bytes Framed(const Bytes& body) {
  // The prefix counts itself: a 10-byte body gives a total of 14, written low byte first as 0e 00
  // 00 00.
  uint32_t total = static_cast<uint32_t>(body.size() + 4);
  Bytes message = {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total >> 16),
                   static_cast<uint8_t>(total >> 24)};
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

inline Bytes ToBytes(const QAVAPI::ByteBuffer* buffer) {
  // A null buffer reads as no bytes.
  if (!buffer) return {};
  return Bytes(buffer->data(), buffer->data() + buffer->length());
}

inline QAVAPI::SmartPtr<QAVAPI::ByteBuffer> ToBuffer(const Bytes& bytes) {
  // The size is narrowed to 32 bits for the ByteBuffer constructor.
  return new QAVAPI::ByteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace dirtest
