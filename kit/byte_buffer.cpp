/*
 * The buffer owns a block from std::malloc that the destructor frees with std::free; constructors
 * either copy into a fresh block, throwing std::bad_alloc when malloc fails, or adopt the caller's
 * block.
 */
#include "kit/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace QAVAPI {

ByteBuffer::ByteBuffer(const char* text) {
  if (text == nullptr) return;
  size_t n = std::strlen(text) + 1;
  data_ = static_cast<unsigned char*>(std::malloc(n));
  if (data_ == nullptr) throw std::bad_alloc();
  std::memcpy(data_, text, n);
  length_ = static_cast<uint32_t>(n);
}

ByteBuffer::ByteBuffer(const void* data, uint32_t length, bool takeOwnership) {
  if (takeOwnership) {
    data_ = static_cast<unsigned char*>(const_cast<void*>(data));
    // An adopted null block gives length 0 whatever length says.
    length_ = data_ ? length : 0;
    return;
  }
  // Copying zero bytes or from null leaves the buffer empty with no allocation.
  if (length == 0 || data == nullptr) return;
  data_ = static_cast<unsigned char*>(std::malloc(length));
  if (data_ == nullptr) throw std::bad_alloc();
  std::memcpy(data_, data, length);
  length_ = length;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

}  // namespace QAVAPI
