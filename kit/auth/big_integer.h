// Multi-precision integers under the ElGamal keys. Values up to 128 bits
// live inside the object; larger ones on the heap. Byte strings are
// big-endian. Failures throw ArithmeticException.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/auth/arithmetic_exception.h"

namespace QAVAPI {

class MD5Random;

class BigInteger {
 public:
  static const BigInteger zero;
  static const BigInteger one;
  // A value never has more words than its 16-bit length can count.
  static constexpr size_t kMaxWords = 65535;

  BigInteger();
  BigInteger(const BigInteger& other);
  BigInteger& operator=(const BigInteger& other);
  ~BigInteger();
  explicit BigInteger(int value);
  explicit BigInteger(const std::string& bytes);
  // A random value below 2^numBits; the top bit is not forced.
  BigInteger(int numBits, MD5Random& random);

  BigInteger add(const BigInteger& b) const;
  BigInteger sub(const BigInteger& b) const;
  // Non-negative remainder; a negative value gives m minus the remainder
  // of its magnitude (0 for a multiple of m).
  BigInteger mod(const BigInteger& m) const;
  BigInteger gcd(const BigInteger& b) const;
  // Meaningful only when this and m are coprime; nothing checks it.
  BigInteger inverseModN(const BigInteger& m) const;
  // Barrett reduction of this * b with reciprocal() of m and its size.
  BigInteger modMulRecip(const BigInteger& b, const BigInteger& m, const BigInteger& recip, int recipSize) const;
  BigInteger modExp(const BigInteger& exponent, const BigInteger& m, const BigInteger& recip, int recipSize) const;
  // floor(2^(2k) / this), k = numBits(); recipSize = k + 1.
  BigInteger reciprocal(int& recipSize) const;

  int compare(const BigInteger& b) const;
  bool equals(const BigInteger& b) const { return compare(b) == 0; }
  int numBits() const;
  int numBytes() const { return (numBits() + 7) / 8; }
  bool testBit(int bit) const;
  bool isZero() const { return length_ == 0; }
  bool isNegative() const { return negative_ != 0; }
  // Minimal big-endian magnitude, with a 0 byte in front when the top bit
  // is set; 0 is one 0 byte.
  void toBytes(std::string& out) const;

  void shiftRight(int bits);
  void shiftLeft(int bits);
  // Only inside the words in use: never lengthens the value.
  void setBit(int bit);
  void fromBytes(const std::string& bytes) { fromBytes(bytes.data(), bytes.size()); }
  void fromBytes(const void* data, size_t length);

  // Routines that compute into their first argument.
  static void multiply(BigInteger& result, const BigInteger& a, const BigInteger& b);
  static void divide(BigInteger& quotient, BigInteger& remainder, const BigInteger& a, const BigInteger& b);
  static void reduce(BigInteger& result, const BigInteger& a, const BigInteger& m);

  size_t wordCount() const { return length_; }
  size_t capacityForTest() const { return capacity_; }
  bool onHeapForTest() const { return words_ != inline_; }

 private:
  friend class BigIntegerAccess;

  void reserve(size_t words, bool keep);
  void setLength(size_t words);
  void normalize();
  void setZero();

  uint32_t inline_[4] = {0, 0, 0, 0};
  uint32_t* words_ = inline_;
  uint16_t capacity_ = 4;
  uint16_t length_ = 0;
  uint8_t negative_ = 0;
};

}  // namespace QAVAPI
