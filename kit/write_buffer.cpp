/*
 * Grows one malloc'd block as values are appended little-endian, with every size checked; the
 * first failure sets failed_, after which Reserve and SetCapacity refuse and ToByteBuffer returns
 * null. With a length field size set, its bytes are skipped at each reset and filled with the
 * total length on handover.
 */
#include "kit/write_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace QAVAPI {
namespace {
bool FitsWidth(uint64_t value, int width) {
  switch (width) {
    case 1: return value <= 0xFF;
    case 2: return value <= 0xFFFF;
    case 4: return value <= 0xFFFFFFFFu;
    default: return true;  // nothing is written for other widths
  }
}
}  // namespace

WriteBuffer::WriteBuffer(unsigned char lengthFieldSize) : fieldSize_(lengthFieldSize) { Reset(); }

WriteBuffer::~WriteBuffer() { std::free(data_); }

bool WriteBuffer::Fail() {
  failed_ = true;
  return false;
}

void WriteBuffer::Reset() {
  std::free(data_);
  DetachAndReset();
}

void WriteBuffer::DetachAndReset() {
  // Forgets the block without freeing it; ToByteBuffer relies on this after handing the block to
  // the message.
  data_ = nullptr;
  capacity_ = length_ = 0;
  failed_ = false;
  // Reserves room for the length field so appended data starts after it.
  if (fieldSize_ != 0) Skip(fieldSize_);
}

bool WriteBuffer::Reserve(uint32_t n) {
  if (failed_) return false;
  if (n > std::numeric_limits<uint32_t>::max() - length_) return Fail();
  uint32_t need = length_ + n;
  if (need <= capacity_) return true;
  uint64_t cap = capacity_ < 32 ? 32 : capacity_;
  while (cap < need) cap *= 2;
  // Doubling past the 32-bit range falls back to exactly what is needed.
  if (cap > std::numeric_limits<uint32_t>::max()) cap = need;
  return SetCapacity(static_cast<uint32_t>(cap));
}

bool WriteBuffer::SetCapacity(uint32_t n) {
  if (failed_) return false;
  if (n <= capacity_) return true;
  auto* block = static_cast<unsigned char*>(std::realloc(data_, n));
  // realloc keeps the old block on failure, so data stays valid while the buffer is marked failed.
  if (block == nullptr) return Fail();
  data_ = block;
  capacity_ = n;
  return true;
}

bool WriteBuffer::SetLength(uint32_t n) {
  if (!SetCapacity(n)) return false;
  length_ = n;
  return true;
}

bool WriteBuffer::Skip(uint32_t n) {
  if (!Reserve(n)) return false;
  length_ += n;
  return true;
}

uint32_t WriteBuffer::AppendBytes(const void* src, uint32_t n) {
  if (n == 0 || !Reserve(n)) return length_;
  std::memcpy(data_ + length_, src, n);
  length_ += n;
  return length_;
}

uint32_t WriteBuffer::AppendShort(uint16_t value) {
  // Little-endian: 0x1234 is written as 34 12.
  unsigned char b[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
  return AppendBytes(b, 2);
}

uint32_t WriteBuffer::AppendLong(uint32_t value) {
  unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return AppendBytes(b, 4);
}

bool WriteBuffer::AppendLength(uint32_t value, int width) {
  if (failed_) return false;
  if (!FitsWidth(value, width)) return Fail();
  switch (width) {
    case 1: AppendByte(static_cast<uint8_t>(value)); break;
    case 2: AppendShort(static_cast<uint16_t>(value)); break;
    case 4: AppendLong(value); break;
    default: break;
  }
  // Widths other than 1, 2 and 4 write nothing and still succeed.
  return !failed_;
}

bool WriteBuffer::AppendString(const std::string& text, int width) {
  if (!FitsWidth(text.size(), width)) return Fail();
  if (!AppendLength(static_cast<uint32_t>(text.size()), width)) return false;
  AppendBytes(text.data(), static_cast<uint32_t>(text.size()));
  return !failed_;
}

bool WriteBuffer::AppendWString(const std::u16string& text, int width) {
  // The 0x7FFFFFFF bound keeps the byte count size*2 within 32 bits; one Reserve for all units
  // precedes the per-unit appends.
  if (!FitsWidth(text.size(), width) || text.size() > 0x7FFFFFFFu) return Fail();
  if (!AppendLength(static_cast<uint32_t>(text.size()), width)) return false;
  if (!Reserve(static_cast<uint32_t>(text.size() * 2))) return false;
  for (char16_t unit : text) AppendShort(static_cast<uint16_t>(unit));
  return !failed_;
}

bool WriteBuffer::AppendBuffer(const ByteBuffer* buffer, int width) {
  uint32_t n = buffer ? buffer->length() : 0;
  if (!AppendLength(n, width)) return false;
  if (n) AppendBytes(buffer->data(), n);
  return !failed_;
}

bool WriteBuffer::SetBytes(uint32_t pos, const void* src, uint32_t n) {
  // Writes only within bytes already appended and does not mark the buffer failed.
  if (pos > length_ || n > length_ - pos) return false;
  if (n) std::memcpy(data_ + pos, src, n);
  return true;
}

bool WriteBuffer::SetShort(uint32_t pos, uint16_t value) {
  unsigned char b[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
  return SetBytes(pos, b, 2);
}

SmartPtr<ByteBuffer> WriteBuffer::ToByteBuffer() {
  if (failed_ || !FitsWidth(length_, fieldSize_)) {
    Reset();
    return nullptr;
  }
  uint32_t total = length_;
  // The total counts the length field itself: with a 2-byte field and 10 bytes after it, the field
  // holds 12 as 0C 00.
  for (unsigned i = 0; i < fieldSize_ && i < 4; ++i) data_[i] = static_cast<unsigned char>(total >> (8 * i));
  SmartPtr<ByteBuffer> message = new ByteBuffer(data_, length_, true);
  DetachAndReset();
  return message;
}

}  // namespace QAVAPI
