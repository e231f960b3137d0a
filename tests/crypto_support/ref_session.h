// The server's end of an encrypted session: opens what the client sends
// (header byte 12, session id in mode 1, sequence numbers 1, 2, ...) and
// seals messages in any of the encrypted forms the client accepts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qavtest {

class RefSession {
 public:
  RefSession(int mode, uint16_t sessionId, std::string key, int lengthFieldSize);

  // plain is a message without length prefix, its header byte first. Forms
  // 2 and 12 encipher it whole; 4, 6 and 8 encipher it without its header
  // byte. Returns the wire message with its length prefix.
  std::string Seal(const std::string& plain, uint8_t form = 12);
  // wire is a client message with its length prefix; the plain message, or
  // nothing when any check fails.
  std::optional<std::string> Open(const std::string& wire);

  uint16_t outSequence() const { return outSequence_; }
  uint16_t inSequence() const { return inSequence_; }

 private:
  int mode_;
  uint16_t sessionId_;
  std::string key_;
  int lengthFieldSize_;
  uint16_t outSequence_ = 0;
  uint16_t inSequence_ = 0;
};

}  // namespace qavtest
