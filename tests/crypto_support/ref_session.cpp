/*
 * Builds and checks session messages for tests. Seal writes the length prefix, the form byte and,
 * in mode 1, the session id, then the Blowfish-framed plaintext, which in mode 1 starts with the
 * next outgoing sequence number. Open checks the same fields in reverse order. Both counters start
 * at 0 and are incremented before use, so the first message each way carries 1.
 */
#include "tests/crypto_support/ref_session.h"

#include <utility>

#include "tests/crypto_support/ref_blowfish.h"

namespace qavtest {
namespace {

void PutLE(std::string& out, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

uint16_t GetLE16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

}  // namespace

RefSession::RefSession(int mode, uint16_t sessionId, std::string key, int lengthFieldSize)
    : mode_(mode), sessionId_(sessionId), key_(std::move(key)), lengthFieldSize_(lengthFieldSize) {}

std::string RefSession::Seal(const std::string& plain, uint8_t form) {
  // Forms other than 2 and 12 drop the header byte before encryption.
  std::string body = (form == 2 || form == 12) ? plain : plain.substr(1);
  std::string plaintext;
  std::string wire(static_cast<size_t>(lengthFieldSize_), '\0');
  wire.push_back(static_cast<char>(form));
  if (mode_ == 1) {
    wire.append(2, '\0');
    PutLE(wire, wire.size() - 2, sessionId_, 2);
    plaintext.assign(2, '\0');
    PutLE(plaintext, 0, ++outSequence_, 2);
  }
  plaintext += body;
  wire += RefBlowfishEncrypt(key_, plaintext);
  // Written last because it covers the whole wire message, prefix included. With a 2-byte prefix,
  // mode 1 and a 3-byte body, the plaintext is 5 bytes and enciphers to 16, giving 2 + 1 + 2 + 16
  // = 21.
  PutLE(wire, 0, wire.size(), lengthFieldSize_);
  return wire;
}

std::optional<std::string> RefSession::Open(const std::string& wire) {
  size_t prefix = static_cast<size_t>(lengthFieldSize_);
  if (wire.size() < prefix + 1) return std::nullopt;
  uint64_t declared = 0;
  for (size_t i = 0; i < prefix; ++i) declared |= static_cast<uint64_t>(static_cast<uint8_t>(wire[i])) << (8 * i);
  if (declared != wire.size() || static_cast<uint8_t>(wire[prefix]) != 12) return std::nullopt;
  size_t pos = prefix + 1;
  if (mode_ == 1) {
    if (wire.size() < pos + 2 || GetLE16(wire, pos) != sessionId_) return std::nullopt;
    pos += 2;
  }
  auto plaintext = RefBlowfishDecrypt(key_, wire.substr(pos));
  if (!plaintext) return std::nullopt;
  if (mode_ != 1) return plaintext;
  // The counter is advanced before the comparison, so a mismatched number still moves the expected
  // number on.
  if (plaintext->size() < 2 || GetLE16(*plaintext, 0) != ++inSequence_) return std::nullopt;
  return plaintext->substr(2);
}

}  // namespace qavtest
