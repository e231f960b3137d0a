/*
 * Every read goes through ReadBytes, which checks what remains before it moves the position, so a
 * short read throws and leaves the position unchanged. Integers are built from single bytes, least
 * significant first, whatever the host's byte order.
 */
#include "kit/read_buffer.h"

namespace QAVAPI {

const unsigned char* ReadBuffer::ReadBytes(uint32_t n) {
  // Written as a subtraction so that a huge n cannot wrap the comparison.
  if (length_ - position_ < n) throw ReadBufferException();
  const unsigned char* p = data_ + position_;
  position_ += n;
  return p;
}

uint16_t ReadBuffer::ReadShort() {
  const unsigned char* p = ReadBytes(2);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t ReadBuffer::ReadLong() {
  const unsigned char* p = ReadBytes(4);
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int32_t ReadBuffer::ReadLength(int width) {
  switch (width) {
    case 1: return static_cast<int8_t>(ReadByte());
    case 2: return static_cast<int16_t>(ReadShort());
    case 4: return static_cast<int32_t>(ReadLong());
    default: return 0;
  }
}

void ReadBuffer::ReadRawString(std::string& out, uint32_t n) {
  out.clear();
  const unsigned char* p = ReadBytes(n);
  out.assign(reinterpret_cast<const char*>(p), n);
}

void ReadBuffer::ReadRawWString(std::u16string& out, uint32_t count) {
  out.clear();
  // Checked first because count * 2 can wrap: a count of 0x80000001 would ask ReadBytes for only 2
  // bytes.
  if (count > Remaining() / 2) throw ReadBufferException();
  const unsigned char* p = ReadBytes(count * 2);
  out.resize(count);
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

SmartPtr<ByteBuffer> ReadBuffer::ReadByteBuffer(int width) {
  uint32_t n = static_cast<uint32_t>(ReadLength(width));
  const unsigned char* p = ReadBytes(n);
  return new ByteBuffer(p, n);
}

}  // namespace QAVAPI
