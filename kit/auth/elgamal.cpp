/*
 * Holds an ElGamal key imported from DER and uses it to encrypt data of any length, decrypt with
 * the private exponent and check MD5-based signatures. Import caches p's Barrett reciprocal and
 * the byte width L, which every modular step reuses, so each operation depends on a successful
 * Import. Encrypt packs each (L - 3)-byte piece into an (L - 1)-byte number below p and stores its
 * pair (a, b) at fixed width; Decrypt reverses that and reads back the count byte.
 */
#include "kit/auth/elgamal.h"

#include <algorithm>
#include <cstdint>

#include "kit/auth/der_reader.h"
#include "kit/auth/md5_digest.h"
#include "kit/auth/md5_random.h"

namespace QAVAPI {
namespace {

// Draws for an exponent coprime to p - 1 end long before this for any real
// key; the bound only keeps a contrived modulus from spinning forever.
constexpr int kMaxExponentDraws = 1000;

// Exactly width bytes: zeros in front of a short number, the last width
// bytes of a long one.
void AppendFixedWidth(std::string& out, const BigInteger& value, int width) {
  std::string bytes;
  value.toBytes(bytes);
  size_t w = static_cast<size_t>(width);
  // Example: 0x0102 at width 4 gives 00 00 01 02. An L-byte value with its top bit set comes from
  // toBytes with a leading 0, and the tail copy drops that byte.
  if (bytes.size() >= w) {
    out.append(bytes, bytes.size() - w, w);
  } else {
    out.append(w - bytes.size(), '\0');
    out.append(bytes);
  }
}

SmartPtr<ByteBuffer> ToBuffer(const std::string& bytes) {
  return new ByteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

ElGamal::ElGamal(const void* blob, int length, bool isPrivate) { Import(blob, length, isPrivate); }

bool ElGamal::Import(const void* blob, int length, bool isPrivate) {
  // The flags are cleared first, so a failed import leaves the object with no usable key.
  hasPublic_ = false;
  hasPrivate_ = false;
  if (length < 0) return false;
  DERReader reader(blob, static_cast<uint32_t>(length), true);
  if (!reader.ReadInteger(p_) || !reader.ReadInteger(q_) || !reader.ReadInteger(g_) || !reader.ReadInteger(y_)) {
    return false;
  }
  if (isPrivate && !reader.ReadInteger(x_)) return false;
  int bits = p_.numBits();
  // Whole bytes keep L exact: a 1024-bit p gives L = 128.
  if (bits < kMinModulusBits || bits > kMaxModulusBits || bits % 8 != 0) return false;
  try {
    reciprocal_ = p_.reciprocal(reciprocalSize_);
  } catch (const ArithmeticException&) {
    return false;
  }
  width_ = bits / 8;
  hasPublic_ = true;
  hasPrivate_ = isPrivate;
  return true;
}

bool ElGamal::EncryptBlock(const BigInteger& m, MD5Random& random, BigInteger& a, BigInteger& b) const {
  try {
    BigInteger pMinus1 = p_.sub(BigInteger::one);
    BigInteger k;
    for (int draw = 0;; ++draw) {
      if (draw == kMaxExponentDraws) return false;
      // k is below 2^(bits - 1) and so below p - 1. It is made odd because, for an odd p, p - 1 is
      // even and an even k could never be coprime to it.
      k = BigInteger(p_.numBits() - 1, random);
      if (!k.testBit(0)) k.setBit(0);
      if (k.gcd(pMinus1).equals(BigInteger::one)) break;
    }
    // a = g^k and b = y^k * m, both mod p.
    a = g_.modExp(k, p_, reciprocal_, reciprocalSize_);
    BigInteger yk = y_.modExp(k, p_, reciprocal_, reciprocalSize_);
    b = yk.modMulRecip(m, p_, reciprocal_, reciprocalSize_);
    return true;
  } catch (const ArithmeticException&) {
    return false;
  }
}

SmartPtr<ByteBuffer> ElGamal::Encrypt(const void* data, int length) const {
  if (!hasPublic_ || length < 0 || (data == nullptr && length > 0)) return nullptr;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  // Example: with L = 64 each block carries 61 data bytes, so 100 bytes make 2 blocks and 4 + 2 *
  // 64 * 2 = 260 output bytes. Zero bytes make no block and give only the zero count.
  size_t perBlock = static_cast<size_t>(width_) - 3;
  size_t n = static_cast<size_t>(length);
  size_t blocks = (n + perBlock - 1) / perBlock;
  uint64_t total = 4 + 2 * static_cast<uint64_t>(width_) * blocks;
  if (total > UINT32_MAX) return nullptr;
  std::string out;
  out.reserve(static_cast<size_t>(total));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(blocks >> (8 * i)));
  // A fresh generator per call: copies of a key never share an exponent.
  MD5Random random;
  std::string plain;
  for (size_t done = 0; done < n; done += perBlock) {
    size_t count = std::min(perBlock, n - done);
    // L - count - 2 zeros, then the data, then the count byte: L - 1 bytes in all. So m < 2^(8L -
    // 8), while p >= 2^(8L - 1) keeps m below p.
    plain.assign(static_cast<size_t>(width_) - count - 2, '\0');
    plain.append(reinterpret_cast<const char*>(in + done), count);
    plain.push_back(static_cast<char>(count));
    BigInteger a, b;
    if (!EncryptBlock(BigInteger(plain), random, a, b)) return nullptr;
    AppendFixedWidth(out, a, width_);
    AppendFixedWidth(out, b, width_);
  }
  return ToBuffer(out);
}

bool ElGamal::DecryptBlock(const BigInteger& a, const BigInteger& b, BigInteger& m) const {
  try {
    // a^x equals y^k, so multiplying b by its inverse mod p recovers m.
    BigInteger shared = a.modExp(x_, p_, reciprocal_, reciprocalSize_);
    BigInteger inverse = shared.inverseModN(p_);
    m = b.modMulRecip(inverse, p_, reciprocal_, reciprocalSize_);
    return true;
  } catch (const ArithmeticException&) {
    return false;
  }
}

SmartPtr<ByteBuffer> ElGamal::Decrypt(const void* data, int length) const {
  if (!hasPrivate_ || data == nullptr || length < 4) return nullptr;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  int32_t blocks = static_cast<int32_t>(static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                                        static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24);
  if (blocks <= 0) return new ByteBuffer(nullptr, 0);
  // For length 260 and L = 64, the check below allows at most (260 - 4) / 128 = 2 blocks; any
  // bytes after the last block are ignored.
  size_t width = static_cast<size_t>(width_);
  // Divided, not multiplied: a peer's count must not wrap the check.
  if (static_cast<size_t>(blocks) > (static_cast<size_t>(length) - 4) / (2 * width)) return nullptr;
  std::string out;
  std::string plain;
  const unsigned char* pos = in + 4;
  for (int32_t i = 0; i < blocks; ++i, pos += 2 * width) {
    BigInteger a, b, m;
    try {
      a.fromBytes(pos, width);
      b.fromBytes(pos + width, width);
    } catch (const ArithmeticException&) {
      return nullptr;
    }
    if (!DecryptBlock(a, b, m)) return nullptr;
    // The plaintext is an (L - 1)-byte number; anything longer is refused.
    if (m.numBytes() > width_ - 1) return nullptr;
    plain.clear();
    AppendFixedWidth(plain, m, width_ - 1);
    // The last byte is the count, and the data sits just before it, after the zero padding.
    size_t count = static_cast<unsigned char>(plain.back());
    if (count > width - 3) return nullptr;
    out.append(plain, plain.size() - 1 - count, count);
  }
  return ToBuffer(out);
}

BigInteger ElGamal::DigestToNumber(const std::string& digest) const {
  int qBits = q_.numBits();
  // A q of more than 128 bits takes the whole 16-byte MD5 digest.
  if (qBits > 128) return BigInteger(digest);
  int qBytes = q_.numBytes();
  BigInteger h(digest.substr(0, static_cast<size_t>(qBytes)));
  // Keeps qBits - 1 bits of the digest so that h < q. For a 100-bit q, qBytes = 13 and the shift
  // is 104 - 100 + 1 = 5, which leaves 99 bits.
  h.shiftRight(8 * qBytes - qBits + 1);
  return h;
}

bool ElGamal::CheckSignature(const BigInteger& h, const BigInteger& r, const BigInteger& s) const {
  if (r.isZero()) return false;
  try {
    BigInteger gs = g_.modExp(s, p_, reciprocal_, reciprocalSize_);
    BigInteger yr = y_.modExp(r, p_, reciprocal_, reciprocalSize_);
    BigInteger v = gs.modMulRecip(yr, p_, reciprocal_, reciprocalSize_);
    // Accepts when r equals (g^s * y^r mod p + h) mod q.
    return r.equals(v.add(h).mod(q_));
  } catch (const ArithmeticException&) {
    return false;
  }
}

bool ElGamal::VerifySignature(const void* data, int dataLength, const void* signature, int signatureLength) const {
  if (!hasPublic_ || dataLength < 0 || (data == nullptr && dataLength > 0)) return false;
  int qBytes = q_.numBytes();
  // The signature is r followed by s, each qBytes big-endian bytes.
  if (signature == nullptr || signatureLength != 2 * qBytes) return false;
  MD5Digest md5;
  md5.Update(data, static_cast<size_t>(dataLength));
  std::string digest;
  md5.Final(digest);
  const unsigned char* sig = static_cast<const unsigned char*>(signature);
  BigInteger r, s;
  r.fromBytes(sig, static_cast<size_t>(qBytes));
  s.fromBytes(sig + qBytes, static_cast<size_t>(qBytes));
  return CheckSignature(DigestToNumber(digest), r, s);
}

}  // namespace QAVAPI
