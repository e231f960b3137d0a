/*
 * Implements the Blowfish cipher and the kit's framed CBC messages on top of it. SetKey rebuilds
 * the P-array and S-boxes from the constant tables and the key, then fixes the chaining value, so
 * Encrypt and Decrypt return null until a SetKey succeeds. EncipherHalves and DecipherHalves run
 * the 16 rounds over two big-endian 32-bit halves, and the block and message methods only load,
 * chain and store around them. Encrypt adds a length prefix and zero padding; Decrypt reads that
 * length from the first block before deciphering the rest.
 */
#include "kit/auth/blowfish.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kit/auth/blowfish_tables.h"
#include "kit/auth/md5_random.h"
#include "platform/debug_output.h"
#include "platform/settings.h"

namespace QAVAPI {
namespace {

constexpr Blowfish::Block kDefaultChainingValue = {0x51, 0x41, 0x56, 0x2d, 0x42, 0x46, 0x49, 0x56};

inline uint32_t LoadBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

inline void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Blowfish::Block Blowfish::InitialChainingValue() {
  auto setting = platform::GetSetting("QAV_BLOWFISH_IV");
  if (!setting) return kDefaultChainingValue;
  Block value{};
  // Two digits per byte, the first being the high nibble: "0123456789abcdef" gives the bytes 0x01,
  // 0x23, ... 0xef.
  bool ok = setting->size() == 16;
  for (size_t i = 0; ok && i < 8; ++i) {
    int high = HexValue((*setting)[2 * i]), low = HexValue((*setting)[2 * i + 1]);
    ok = high >= 0 && low >= 0;
    if (ok) value[i] = static_cast<uint8_t>(high << 4 | low);
  }
  if (ok) return value;
  platform::OutputDebugStringA("QAV_BLOWFISH_IV is not 16 hexadecimal digits; using the built-in value\n");
  return kDefaultChainingValue;
}

Blowfish::Blowfish() {
  std::memcpy(p_, kBlowfishInitialP, sizeof(p_));
  std::memcpy(s_, kBlowfishInitialS, sizeof(s_));
}

bool Blowfish::SetKey(const void* key, int length) {
  if (key == nullptr || length < kMinKeyLength || length > kMaxKeyLength) {
    keySet_ = false;
    return false;
  }
  const uint8_t* k = static_cast<const uint8_t*>(key);
  // The tables are reset from the constants on every call, so a second SetKey does not build on
  // the first key's tables.
  std::memcpy(p_, kBlowfishInitialP, sizeof(p_));
  std::memcpy(s_, kBlowfishInitialS, sizeof(s_));
  int pos = 0;
  // The key is cycled over the 72 bytes of P, four bytes to a big-endian word: a 5-byte key is
  // read 14 times and then 2 bytes more.
  for (uint32_t& entry : p_) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
      word = (word << 8) | k[pos];
      pos = (pos + 1) % length;
    }
    entry ^= word;
  }
  // Starting from a zero block, each encipherment's output becomes the next P or S pair. Every
  // call already uses the entries replaced before it, so the order (P first, then each S box) must
  // stay as it is.
  uint32_t left = 0, right = 0;
  for (int i = 0; i < 18; i += 2) {
    EncipherHalves(left, right);
    p_[i] = left;
    p_[i + 1] = right;
  }
  for (auto& box : s_) {
    for (int i = 0; i < 256; i += 2) {
      EncipherHalves(left, right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
  // The chaining value is read from the settings again at every successful key setup.
  key_.assign(static_cast<const char*>(key), static_cast<size_t>(length));
  iv_ = InitialChainingValue();
  keySet_ = true;
  return true;
}

bool Blowfish::SetRandomKey(int length) {
  if (length < kMinKeyLength || length > kMaxKeyLength) return false;
  std::string key(static_cast<size_t>(length), '\0');
  MD5Random random;
  random.Fill(key);
  return SetKey(key);
}

// The Blowfish round function; the additions wrap modulo 2^32 through unsigned arithmetic.
inline uint32_t Blowfish::F(uint32_t x) const {
  return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xff]) ^ s_[2][(x >> 8) & 0xff]) + s_[3][x & 0xff];
}

void Blowfish::EncipherHalves(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  l ^= p_[0];
  r ^= F(l) ^ p_[1];
  l ^= F(r) ^ p_[2];
  r ^= F(l) ^ p_[3];
  l ^= F(r) ^ p_[4];
  r ^= F(l) ^ p_[5];
  l ^= F(r) ^ p_[6];
  r ^= F(l) ^ p_[7];
  l ^= F(r) ^ p_[8];
  r ^= F(l) ^ p_[9];
  l ^= F(r) ^ p_[10];
  r ^= F(l) ^ p_[11];
  l ^= F(r) ^ p_[12];
  r ^= F(l) ^ p_[13];
  l ^= F(r) ^ p_[14];
  r ^= F(l) ^ p_[15];
  l ^= F(r) ^ p_[16];
  // The halves are crossed on output, and r, whitened with P[17], becomes the left word.
  left = r ^ p_[17];
  right = l;
}

void Blowfish::DecipherHalves(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  // P is applied in reverse order, so this undoes EncipherHalves under the same tables.
  l ^= p_[17];
  r ^= F(l) ^ p_[16];
  l ^= F(r) ^ p_[15];
  r ^= F(l) ^ p_[14];
  l ^= F(r) ^ p_[13];
  r ^= F(l) ^ p_[12];
  l ^= F(r) ^ p_[11];
  r ^= F(l) ^ p_[10];
  l ^= F(r) ^ p_[9];
  r ^= F(l) ^ p_[8];
  l ^= F(r) ^ p_[7];
  r ^= F(l) ^ p_[6];
  l ^= F(r) ^ p_[5];
  r ^= F(l) ^ p_[4];
  l ^= F(r) ^ p_[3];
  r ^= F(l) ^ p_[2];
  l ^= F(r) ^ p_[1];
  left = r ^ p_[0];
  right = l;
}

void Blowfish::EncryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  uint32_t left = LoadBE32(in), right = LoadBE32(in + 4);
  EncipherHalves(left, right);
  StoreBE32(out, left);
  StoreBE32(out + 4, right);
}

void Blowfish::DecryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  uint32_t left = LoadBE32(in), right = LoadBE32(in + 4);
  DecipherHalves(left, right);
  StoreBE32(out, left);
  StoreBE32(out + 4, right);
}

SmartPtr<ByteBuffer> Blowfish::Encrypt(const void* data, int length) const {
  if (!keySet_ || length < 0 || (data == nullptr && length > 0)) return nullptr;
  size_t n = static_cast<size_t>(length);
  // Length field, data and 1 to 8 zero bytes, rounded to whole blocks: n = 3 gives 8 bytes, n = 4
  // gives 16 (8 of them padding), and n = 0 gives 8.
  size_t total = 8 * ((n + 4) / 8 + 1);
  uint8_t* out = static_cast<uint8_t*>(std::calloc(total, 1));
  if (out == nullptr) throw std::bad_alloc();
  // The length is stored little-endian, unlike the big-endian words the cipher loads; calloc has
  // already zeroed the padding.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
  if (n > 0) std::memcpy(out + 4, data, n);
  uint32_t chainLeft = LoadBE32(iv_.data()), chainRight = LoadBE32(iv_.data() + 4);
  for (size_t pos = 0; pos < total; pos += 8) {
    // CBC: each plaintext block is XORed with the previous ciphertext block, and the first with
    // iv_.
    uint32_t left = LoadBE32(out + pos) ^ chainLeft, right = LoadBE32(out + pos + 4) ^ chainRight;
    EncipherHalves(left, right);
    StoreBE32(out + pos, left);
    StoreBE32(out + pos + 4, right);
    chainLeft = left;
    chainRight = right;
  }
  return new ByteBuffer(out, static_cast<uint32_t>(total), true);
}

SmartPtr<ByteBuffer> Blowfish::Decrypt(const void* data, int length) const {
  if (!keySet_ || data == nullptr || length <= 0 || length % 8 != 0) return nullptr;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint32_t chainLeft = LoadBE32(iv_.data()), chainRight = LoadBE32(iv_.data() + 4);
  // The first block is deciphered on its own to learn the length before anything is allocated.
  uint8_t first[8];
  DecryptBlock(in, first);
  for (int i = 0; i < 8; ++i) first[i] ^= iv_[i];
  int32_t n = static_cast<int32_t>(static_cast<uint32_t>(first[0]) | static_cast<uint32_t>(first[1]) << 8 |
                                   static_cast<uint32_t>(first[2]) << 16 | static_cast<uint32_t>(first[3]) << 24);
  // With the framing, n lies between length - 12 and length - 4, so for length 16 that is 4 to 12.
  // An 8-byte message is held only to 0 through 4.
  if (n < 0 || n > length - 4 || (length > 12 && n < length - 12)) return nullptr;
  // Only the blocks that hold the length and the data are deciphered. Because n <= length - 4,
  // this never reads past the input: n = 5 needs 16 bytes.
  size_t needed = 8 * ((static_cast<size_t>(n) + 4 + 7) / 8);
  uint8_t* plain = static_cast<uint8_t*>(std::malloc(needed));
  if (plain == nullptr) throw std::bad_alloc();
  for (size_t pos = 0; pos < needed; pos += 8) {
    // The ciphertext is saved before deciphering, because the ciphertext and not the plaintext
    // chains into the next block.
    uint32_t cipherLeft = LoadBE32(in + pos), cipherRight = LoadBE32(in + pos + 4);
    uint32_t left = cipherLeft, right = cipherRight;
    DecipherHalves(left, right);
    StoreBE32(plain + pos, left ^ chainLeft);
    StoreBE32(plain + pos + 4, right ^ chainRight);
    chainLeft = cipherLeft;
    chainRight = cipherRight;
  }
  // Drops the 4-byte length prefix. Any padding stays in the allocation but lies outside the
  // reported length n.
  std::memmove(plain, plain + 4, static_cast<size_t>(n));
  return new ByteBuffer(plain, static_cast<uint32_t>(n), true);
}

}  // namespace QAVAPI
