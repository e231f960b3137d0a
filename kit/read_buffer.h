// Reads the kit's wire encoding (little-endian integers, length-prefixed
// strings) from bytes it does not own. Every read past the end throws
// ReadBufferException and consumes nothing of that read.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

#include "kit/byte_buffer.h"

namespace QAVAPI {

class ReadBufferException : public std::exception {
 public:
  const char* what() const noexcept override { return message.c_str(); }
  std::string message = "Attempt to read past end of buffer.";
};

class ReadBuffer {
 public:
  ReadBuffer() = default;
  ReadBuffer(const void* data, uint32_t length) { SetData(data, length); }
  void SetData(const void* data, uint32_t length) {
    data_ = static_cast<const unsigned char*>(data);
    length_ = length;
    Rewind();
  }
  void Rewind() { position_ = 0; }
  uint32_t Position() const { return position_; }
  uint32_t Length() const { return length_; }
  uint32_t Remaining() const { return length_ - position_; }

  const unsigned char* ReadBytes(uint32_t n);
  uint8_t ReadByte() { return *ReadBytes(1); }
  bool ReadBool() { return ReadByte() != 0; }
  uint16_t ReadShort();
  uint32_t ReadLong();
  // Widths 1 and 2 extend the sign; width 4 reads a long; others give 0.
  int32_t ReadLength(int width);
  void ReadRawString(std::string& out, uint32_t n);
  void ReadString(std::string& out, int width) { ReadRawString(out, static_cast<uint32_t>(ReadLength(width))); }
  void ReadRawWString(std::u16string& out, uint32_t count);
  void ReadWString(std::u16string& out, int width) { ReadRawWString(out, static_cast<uint32_t>(ReadLength(width))); }
  SmartPtr<ByteBuffer> ReadByteBuffer(int width);

 private:
  const unsigned char* data_ = nullptr;
  uint32_t length_ = 0;
  uint32_t position_ = 0;
};

}  // namespace QAVAPI
