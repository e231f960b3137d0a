// The minimal DER reader behind the key blobs: an optional SEQUENCE header
// (its length is skipped, never checked), then INTEGERs read as
// non-negative numbers. Any read past the end clears ok.
#pragma once
#include <cstdint>
#include <string>

#include "kit/auth/big_integer.h"

namespace QAVAPI {

class DERReader {
 public:
  DERReader(const void* data, uint32_t length, bool expectSequence);

  bool ReadInteger(BigInteger& out);
  // count content bytes as an unsigned big-endian number.
  bool ReadIntegerBytes(int count, BigInteger& out);
  uint8_t ReadByte();
  uint8_t PeekByte();
  bool SkipLength();

  bool ok() const { return ok_; }
  uint32_t position() const { return position_; }

 private:
  std::string data_;
  uint32_t position_ = 0;
  bool ok_ = true;
};

}  // namespace QAVAPI
