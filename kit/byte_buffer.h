// An immutable, shared block of bytes: how messages travel inside the kit.
#pragma once
#include <cstdint>

#include "kit/ref_count.h"

namespace QAVAPI {

class ByteBuffer : public RefCount {
 public:
  // Copies the text with its terminating zero; null gives an empty buffer.
  explicit ByteBuffer(const char* text);
  // takeOwnership adopts a block from std::malloc; otherwise copies.
  ByteBuffer(const void* data, uint32_t length, bool takeOwnership = false);
  ~ByteBuffer() override;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  const unsigned char* data() const { return data_; }
  uint32_t length() const { return length_; }

 private:
  unsigned char* data_ = nullptr;
  uint32_t length_ = 0;
};

}  // namespace QAVAPI
