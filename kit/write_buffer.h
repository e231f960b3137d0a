// Builds messages in the kit's wire encoding. With a length field size of
// 1, 2 or 4 the first bytes of each message are reserved for its total
// length. Growth, capacity and length fields are checked: a failure (an
// overflow, a length that does not fit its field, no memory) writes nothing
// more, marks the buffer failed, and ToByteBuffer then gives null.
#pragma once
#include <cstdint>
#include <string>

#include "kit/byte_buffer.h"

namespace QAVAPI {

class WriteBuffer {
 public:
  explicit WriteBuffer(unsigned char lengthFieldSize = 0);
  virtual ~WriteBuffer();
  WriteBuffer(const WriteBuffer&) = delete;
  WriteBuffer& operator=(const WriteBuffer&) = delete;

  void Reset();
  void DetachAndReset();
  bool Reserve(uint32_t n);
  bool SetCapacity(uint32_t n);
  bool SetLength(uint32_t n);
  bool Skip(uint32_t n);

  uint32_t AppendBytes(const void* src, uint32_t n);
  uint32_t AppendByte(uint8_t value) { return AppendBytes(&value, 1); }
  uint32_t AppendBool(bool value) { return AppendByte(value ? 1 : 0); }
  uint32_t AppendShort(uint16_t value);
  uint32_t AppendLong(uint32_t value);
  // Widths 1, 2, 4; a value beyond the width's range is refused.
  bool AppendLength(uint32_t value, int width);
  bool AppendString(const std::string& text, int width);
  bool AppendWString(const std::u16string& text, int width);
  bool AppendBuffer(const ByteBuffer* buffer, int width);

  bool SetBytes(uint32_t pos, const void* src, uint32_t n);
  bool SetByte(uint32_t pos, uint8_t value) { return SetBytes(pos, &value, 1); }
  bool SetShort(uint32_t pos, uint16_t value);

  // The message (length field filled in), or null when the buffer failed;
  // the writer starts a new message either way.
  SmartPtr<ByteBuffer> ToByteBuffer();

  const unsigned char* Data() const { return data_; }
  uint32_t Length() const { return length_; }
  uint32_t Capacity() const { return capacity_; }
  bool Failed() const { return failed_; }

 private:
  bool Fail();

  unsigned char fieldSize_;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  unsigned char* data_ = nullptr;
  bool failed_ = false;
};

}  // namespace QAVAPI
