/*
 * Reads the integers of a DER blob one by one from its own copy of the bytes. Every read goes
 * through ReadByte or PeekByte, which return 0 and clear ok_ past the end, so after one failed
 * read every later ReadInteger fails too.
 */
#include "kit/auth/der_reader.h"

#include <algorithm>

namespace QAVAPI {

DERReader::DERReader(const void* data, uint32_t length, bool expectSequence) {
  if (data != nullptr) data_.assign(static_cast<const char*>(data), length);
  // Any first byte is consumed; only a SEQUENCE tag has a length after it.
  if (expectSequence && ReadByte() == 0x30) SkipLength();
}

uint8_t DERReader::ReadByte() {
  if (position_ >= data_.size()) {
    ok_ = false;
    return 0;
  }
  return static_cast<uint8_t>(data_[position_++]);
}

uint8_t DERReader::PeekByte() {
  if (position_ >= data_.size()) {
    ok_ = false;
    return 0;
  }
  return static_cast<uint8_t>(data_[position_]);
}

bool DERReader::SkipLength() {
  uint8_t first = ReadByte();
  // Short form: the byte is the length itself, and it is discarded.
  if (first < 0x80) return ok_;
  int count = first & 0x7f;
  // Long form 0x80 | count: leading zero length bytes are skipped while more than one remains, so
  // 0x84 00 00 01 00 is accepted as two bytes. A count of 0 or one above 2 is refused.
  while (count > 1 && PeekByte() == 0 && ok_) {
    ReadByte();
    --count;
  }
  if (count == 0 || count > 2) return false;
  for (int i = 0; i < count; ++i) ReadByte();
  return ok_;
}

bool DERReader::ReadInteger(BigInteger& out) {
  if (!ok_ || PeekByte() != 0x02) return false;
  ReadByte();
  uint8_t first = ReadByte();
  int length;
  if (first < 0x80) {
    length = first;
  } else if (first <= 0x81) {
    length = ReadByte();
  } else if (first == 0x82) {
    // Two bytes give a big-endian length of at most 65535.
    length = ReadByte() << 8;
    length |= ReadByte();
  } else {
    return false;
  }
  return ReadIntegerBytes(length, out);
}

bool DERReader::ReadIntegerBytes(int count, BigInteger& out) {
  if (!ok_ || position_ >= data_.size()) return false;
  // Leading zero bytes, such as the 0 in front of a value whose top bit is set, are dropped from
  // both the input and the count.
  while (count > 0 && position_ < data_.size() && data_[position_] == 0) {
    ++position_;
    --count;
  }
  size_t want = count > 0 ? static_cast<size_t>(count) : 0;
  size_t available = std::min(want, data_.size() - position_);
  // Missing bytes read as zeros, as ReadByte gives them, and fail the read.
  std::string bytes = data_.substr(position_, available);
  bytes.resize(want, '\0');
  position_ += static_cast<uint32_t>(available);
  out.fromBytes(bytes);
  if (available < want) {
    ok_ = false;
    return false;
  }
  return true;
}

}  // namespace QAVAPI
