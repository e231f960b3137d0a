/*
 * Reference Blowfish-CBC for tests. Messages are framed with a little-endian u32 length and zero
 * padding, then enciphered with OpenSSL's Blowfish in CBC mode. The chaining value comes from the
 * QAV_BLOWFISH_IV setting or a built-in default. Encrypt frames and then enciphers; decrypt
 * deciphers and then checks the length field against the cipher size.
 */
#include "tests/crypto_support/ref_blowfish.h"

#include <openssl/blowfish.h>

#include <cstdlib>

#include "platform/settings.h"

namespace qavtest {

ChainingValue RefChainingValue() {
  ChainingValue iv = {'Q', 'A', 'V', '-', 'B', 'F', 'I', 'V'};
  auto setting = platform::GetSetting("QAV_BLOWFISH_IV");
  // Any setting that is not exactly 16 characters falls back to the default.
  if (!setting || setting->size() != 16) return iv;
  ChainingValue parsed{};
  for (size_t i = 0; i < 8; ++i) {
    std::string pair = setting->substr(2 * i, 2);
    char* end = nullptr;
    unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    // Each pair must be two hex digits; one bad pair rejects the whole setting rather than keeping
    // the bytes parsed so far.
    if (end != pair.c_str() + 2) return iv;
    parsed[i] = static_cast<uint8_t>(v);
  }
  return parsed;
}

std::string RefFrame(const std::string& data) {
  std::string plain;
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) plain.push_back(static_cast<char>(n >> (8 * i)));
  plain += data;
  // Pads to the next multiple of 8 and always adds at least one byte: 3 data bytes give 7, padded
  // to 8; 4 data bytes give 8, padded to 16.
  plain.append(8 - plain.size() % 8, '\0');
  return plain;
}

std::string RefBlowfishCbc(const std::string& key, const std::string& plain, const ChainingValue& iv, bool encrypt) {
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(key.data()));
  // chain is a local copy because BF_cbc_encrypt updates the chaining value in place.
  unsigned char chain[8];
  std::copy(iv.begin(), iv.end(), chain);
  std::string out(plain.size(), '\0');
  BF_cbc_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), reinterpret_cast<unsigned char*>(out.data()),
                 static_cast<long>(plain.size()), &schedule, chain, encrypt ? BF_ENCRYPT : BF_DECRYPT);
  return out;
}

std::string RefBlowfishEncrypt(const std::string& key, const std::string& data) {
  return RefBlowfishCbc(key, RefFrame(data), RefChainingValue(), true);
}

std::optional<std::string> RefBlowfishDecrypt(const std::string& key, const std::string& cipher) {
  if (cipher.empty() || cipher.size() % 8 != 0) return std::nullopt;
  std::string plain = RefBlowfishCbc(key, cipher, RefChainingValue(), false);
  int64_t t = static_cast<int64_t>(cipher.size());
  int32_t n = static_cast<int32_t>(static_cast<uint8_t>(plain[0]) | static_cast<uint8_t>(plain[1]) << 8 |
                                   static_cast<uint8_t>(plain[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(plain[3])) << 24);
  // Padding is 1 to 8 bytes, so n must lie between t-12 and t-4; for t = 16 that allows 4 through
  // 12. A single 8-byte block skips the lower bound.
  if (n < 0 || n > t - 4 || (t > 12 && n < t - 12)) return std::nullopt;
  return plain.substr(4, static_cast<size_t>(n));
}

}  // namespace qavtest
