/*
 * Computes MD5 digests incrementally. Update feeds the input to Transform in whole 64-byte blocks
 * straight from the caller's buffer and keeps only a partial block in pending_. Final appends the
 * padding and the 64-bit bit count through Update itself, so the last one or two blocks take the
 * same path. It then writes the four state words out and calls Reset, so the object can hash the
 * next message.
 */
#include "kit/auth/md5_digest.h"

#include <algorithm>
#include <cstring>

namespace QAVAPI {
namespace {

// The shift counts used below are 4 to 23, so neither shift ever reaches 32, which would be
// undefined for a 32-bit value.
inline uint32_t Rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

// Round one's function takes each bit from c where b has a 1 and from d where b has a 0, using one
// AND and two XORs.
inline uint32_t StepF(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t k, int s) {
  return b + Rotl(a + (d ^ (b & (c ^ d))) + x + k, s);
}
// (b & d) and (c & ~d) never share a bit, so they may be added: both
// terms then start without waiting for each other.
inline uint32_t StepG(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t k, int s) {
  return b + Rotl(a + x + k + (c & ~d) + (b & d), s);
}
inline uint32_t StepH(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t k, int s) {
  return b + Rotl(a + (b ^ c ^ d) + x + k, s);
}
inline uint32_t StepI(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t k, int s) {
  return b + Rotl(a + (c ^ (b | ~d)) + x + k, s);
}

// Builds the word byte by byte, so the message is read little-endian whatever the host's byte
// order.
inline uint32_t LoadLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Loads the standard MD5 initial state and drops any buffered bytes and counted length.
void MD5Digest::Reset() {
  state_[0] = 0x67452301u;
  state_[1] = 0xefcdab89u;
  state_[2] = 0x98badcfeu;
  state_[3] = 0x10325476u;
  bitLength_ = 0;
  pendingLength_ = 0;
}

// Each of the 64 steps updates one register from the other three in rotated order, and each round
// takes the sixteen message words in its own order. Adding the result to the previous state at the
// end chains one block to the next.
void MD5Digest::Transform(const unsigned char* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  a = StepF(a, b, c, d, x[0], 0xd76aa478u, 7);
  d = StepF(d, a, b, c, x[1], 0xe8c7b756u, 12);
  c = StepF(c, d, a, b, x[2], 0x242070dbu, 17);
  b = StepF(b, c, d, a, x[3], 0xc1bdceeeu, 22);
  a = StepF(a, b, c, d, x[4], 0xf57c0fafu, 7);
  d = StepF(d, a, b, c, x[5], 0x4787c62au, 12);
  c = StepF(c, d, a, b, x[6], 0xa8304613u, 17);
  b = StepF(b, c, d, a, x[7], 0xfd469501u, 22);
  a = StepF(a, b, c, d, x[8], 0x698098d8u, 7);
  d = StepF(d, a, b, c, x[9], 0x8b44f7afu, 12);
  c = StepF(c, d, a, b, x[10], 0xffff5bb1u, 17);
  b = StepF(b, c, d, a, x[11], 0x895cd7beu, 22);
  a = StepF(a, b, c, d, x[12], 0x6b901122u, 7);
  d = StepF(d, a, b, c, x[13], 0xfd987193u, 12);
  c = StepF(c, d, a, b, x[14], 0xa679438eu, 17);
  b = StepF(b, c, d, a, x[15], 0x49b40821u, 22);
  a = StepG(a, b, c, d, x[1], 0xf61e2562u, 5);
  d = StepG(d, a, b, c, x[6], 0xc040b340u, 9);
  c = StepG(c, d, a, b, x[11], 0x265e5a51u, 14);
  b = StepG(b, c, d, a, x[0], 0xe9b6c7aau, 20);
  a = StepG(a, b, c, d, x[5], 0xd62f105du, 5);
  d = StepG(d, a, b, c, x[10], 0x02441453u, 9);
  c = StepG(c, d, a, b, x[15], 0xd8a1e681u, 14);
  b = StepG(b, c, d, a, x[4], 0xe7d3fbc8u, 20);
  a = StepG(a, b, c, d, x[9], 0x21e1cde6u, 5);
  d = StepG(d, a, b, c, x[14], 0xc33707d6u, 9);
  c = StepG(c, d, a, b, x[3], 0xf4d50d87u, 14);
  b = StepG(b, c, d, a, x[8], 0x455a14edu, 20);
  a = StepG(a, b, c, d, x[13], 0xa9e3e905u, 5);
  d = StepG(d, a, b, c, x[2], 0xfcefa3f8u, 9);
  c = StepG(c, d, a, b, x[7], 0x676f02d9u, 14);
  b = StepG(b, c, d, a, x[12], 0x8d2a4c8au, 20);
  a = StepH(a, b, c, d, x[5], 0xfffa3942u, 4);
  d = StepH(d, a, b, c, x[8], 0x8771f681u, 11);
  c = StepH(c, d, a, b, x[11], 0x6d9d6122u, 16);
  b = StepH(b, c, d, a, x[14], 0xfde5380cu, 23);
  a = StepH(a, b, c, d, x[1], 0xa4beea44u, 4);
  d = StepH(d, a, b, c, x[4], 0x4bdecfa9u, 11);
  c = StepH(c, d, a, b, x[7], 0xf6bb4b60u, 16);
  b = StepH(b, c, d, a, x[10], 0xbebfbc70u, 23);
  a = StepH(a, b, c, d, x[13], 0x289b7ec6u, 4);
  d = StepH(d, a, b, c, x[0], 0xeaa127fau, 11);
  c = StepH(c, d, a, b, x[3], 0xd4ef3085u, 16);
  b = StepH(b, c, d, a, x[6], 0x04881d05u, 23);
  a = StepH(a, b, c, d, x[9], 0xd9d4d039u, 4);
  d = StepH(d, a, b, c, x[12], 0xe6db99e5u, 11);
  c = StepH(c, d, a, b, x[15], 0x1fa27cf8u, 16);
  b = StepH(b, c, d, a, x[2], 0xc4ac5665u, 23);
  a = StepI(a, b, c, d, x[0], 0xf4292244u, 6);
  d = StepI(d, a, b, c, x[7], 0x432aff97u, 10);
  c = StepI(c, d, a, b, x[14], 0xab9423a7u, 15);
  b = StepI(b, c, d, a, x[5], 0xfc93a039u, 21);
  a = StepI(a, b, c, d, x[12], 0x655b59c3u, 6);
  d = StepI(d, a, b, c, x[3], 0x8f0ccc92u, 10);
  c = StepI(c, d, a, b, x[10], 0xffeff47du, 15);
  b = StepI(b, c, d, a, x[1], 0x85845dd1u, 21);
  a = StepI(a, b, c, d, x[8], 0x6fa87e4fu, 6);
  d = StepI(d, a, b, c, x[15], 0xfe2ce6e0u, 10);
  c = StepI(c, d, a, b, x[6], 0xa3014314u, 15);
  b = StepI(b, c, d, a, x[13], 0x4e0811a1u, 21);
  a = StepI(a, b, c, d, x[4], 0xf7537e82u, 6);
  d = StepI(d, a, b, c, x[11], 0xbd3af235u, 10);
  c = StepI(c, d, a, b, x[2], 0x2ad7d2bbu, 15);
  b = StepI(b, c, d, a, x[9], 0xeb86d391u, 21);
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void MD5Digest::Update(const void* data, size_t length) {
  if (length == 0) return;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  // Counted before the pending block is topped up, so a call that only partly fills pending_ still
  // adds its bytes.
  bitLength_ += static_cast<uint64_t>(length) * 8;
  if (pendingLength_ > 0) {
    size_t take = std::min(length, sizeof(pending_) - pendingLength_);
    std::memcpy(pending_ + pendingLength_, in, take);
    pendingLength_ += take;
    in += take;
    length -= take;
    // Still short of a block: all of this call's input went into pending_, and there is nothing to
    // transform yet.
    if (pendingLength_ < sizeof(pending_)) return;
    Transform(pending_);
    pendingLength_ = 0;
  }
  for (; length >= 64; in += 64, length -= 64) Transform(in);
  if (length > 0) {
    std::memcpy(pending_, in, length);
    pendingLength_ = length;
  }
}

void MD5Digest::Final(std::string& out) {
  // Taken before padding, because the Update below also adds the padding's own bytes to
  // bitLength_.
  uint64_t bits = bitLength_;
  unsigned char padding[72] = {0x80};
  // Pads so that the count ends a block. With 10 bytes pending: 46 bytes (0x80, then zeros) plus 8
  // count bytes make 64, which is one block. With 60 pending: 60 plus 8 make 68, of which 4 finish
  // the current block and 64 form another. The largest case, 56 pending, needs 64 + 8 = 72 bytes,
  // the size of padding.
  size_t padLength = (pendingLength_ < 56 ? 56 : 120) - pendingLength_;
  // The count goes in little-endian, right after the padding bytes.
  for (int i = 0; i < 8; ++i) padding[padLength + i] = static_cast<unsigned char>(bits >> (8 * i));
  Update(padding, padLength + 8);
  out.resize(kDigestLength);
  // Byte i is byte i % 4 of state word i / 4, low byte first.
  for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(state_[i / 4] >> (8 * (i % 4)));
  Reset();
}

}  // namespace QAVAPI
