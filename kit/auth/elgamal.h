// An ElGamal key read from a DER blob: enciphers data of any length for
// the key's owner in the kit's block format, deciphers with the private
// part, and checks the service's MD5-based signatures. Failures come back
// as null or false; no ArithmeticException leaves an operation.
#pragma once
#include <string>

#include "kit/auth/big_integer.h"
#include "kit/byte_buffer.h"

namespace QAVAPI {

class MD5Random;

class ElGamal {
 public:
  // The block format needs whole bytes of p; the upper bound keeps a
  // peer's key from stalling the kit before any signature is checked.
  static constexpr int kMinModulusBits = 512;
  static constexpr int kMaxModulusBits = 8192;

  ElGamal() = default;
  ElGamal(const void* blob, int length, bool isPrivate);

  // SEQUENCE { p, q, g, y } and SEQUENCE { p, q, g, y, x }.
  bool SetPublicKey(const void* blob, int length) { return Import(blob, length, false); }
  bool SetPrivateKey(const void* blob, int length) { return Import(blob, length, true); }
  bool HasPublicKey() const { return hasPublic_; }
  bool HasPrivateKey() const { return hasPrivate_; }

  // u32 block count, then a and b of L bytes each per block of L - 3 bytes.
  SmartPtr<ByteBuffer> Encrypt(const void* data, int length) const;
  SmartPtr<ByteBuffer> Decrypt(const void* data, int length) const;
  bool VerifySignature(const void* data, int dataLength, const void* signature, int signatureLength) const;

  // L: bits of p / 8, the width of a and b.
  int BlockWidth() const { return width_; }
  const BigInteger& P() const { return p_; }
  const BigInteger& Q() const { return q_; }

 private:
  bool Import(const void* blob, int length, bool isPrivate);
  bool EncryptBlock(const BigInteger& m, MD5Random& random, BigInteger& a, BigInteger& b) const;
  bool DecryptBlock(const BigInteger& a, const BigInteger& b, BigInteger& m) const;
  bool CheckSignature(const BigInteger& h, const BigInteger& r, const BigInteger& s) const;
  BigInteger DigestToNumber(const std::string& digest) const;

  BigInteger p_, q_, g_, y_, x_;
  BigInteger reciprocal_;
  int reciprocalSize_ = 0;
  int width_ = 0;
  bool hasPrivate_ = false;
  bool hasPublic_ = false;
};

}  // namespace QAVAPI
