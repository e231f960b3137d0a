// The Blowfish cipher with the kit's message framing: each message is
// enciphered on its own in CBC mode from a fixed initial chaining value,
// as a 32-bit little-endian length, the data, and 1 to 8 zero bytes.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "kit/byte_buffer.h"

namespace QAVAPI {

class Blowfish {
 public:
  static constexpr int kMinKeyLength = 5;
  static constexpr int kMaxKeyLength = 56;
  using Block = std::array<uint8_t, 8>;

  Blowfish();

  // Lengths 5 to 56 bytes; any other leaves the object without a key.
  bool SetKey(const void* key, int length);
  bool SetKey(const std::string& key) { return SetKey(key.data(), static_cast<int>(key.size())); }
  // A fresh random key of that length; out of range changes nothing.
  bool SetRandomKey(int length);
  const std::string& GetKey() const { return key_; }
  bool HasKey() const { return keySet_; }

  // Null without a key.
  SmartPtr<ByteBuffer> Encrypt(const void* data, int length) const;
  // Null without a key, for a length that is 0 or not a multiple of 8,
  // or when the enciphered length field is out of bounds.
  SmartPtr<ByteBuffer> Decrypt(const void* data, int length) const;

  void EncryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  void DecryptBlock(const uint8_t in[8], uint8_t out[8]) const;

  // The chaining value both ends of a connection start every message
  // from: setting QAV_BLOWFISH_IV (16 hex digits) or the built-in one.
  static Block InitialChainingValue();

 private:
  uint32_t F(uint32_t x) const;
  void EncipherHalves(uint32_t& left, uint32_t& right) const;
  void DecipherHalves(uint32_t& left, uint32_t& right) const;

  uint32_t s_[4][256];
  uint32_t p_[18];
  std::string key_;
  Block iv_{};
  bool keySet_ = false;
};

}  // namespace QAVAPI
