// The encryption of an authenticated connection: the Blowfish key agreed
// in the handshake and, for auth type 1, a session id and a sequence number
// in each direction. Messages go out as header byte 12, the session id in
// mode 1, and the framed Blowfish ciphertext of (sequence number and) the
// message without its length prefix.
#pragma once
#include <atomic>
#include <cstdint>

#include "kit/auth/blowfish.h"
#include "kit/byte_buffer.h"
#include "kit/ref_count.h"
#include "kit/status.h"

namespace QAVAPI {

class AuthSession : public RefCount {
 public:
  // Modes 1 and 2 encrypt; any other mode passes messages unchanged.
  AuthSession(int mode, uint16_t sessionId, Blowfish cipher, uint8_t lengthFieldSize);

  // message: a whole outgoing message with its length prefix; replaced by
  // the encrypted message with a new prefix.
  KitStatus Encrypt(SmartPtr<ByteBuffer>& message);
  // message: a received message without prefix; replaced by the plain one.
  KitStatus Decrypt(SmartPtr<ByteBuffer>& message);
  // The whole length, prefix included, that a message of length bytes
  // (prefix included) goes out with once a session of this mode seals it.
  static uint64_t SealedLength(int mode, uint8_t lengthFieldSize, uint32_t length);

  int mode() const { return mode_; }
  uint8_t lengthFieldSize() const { return lengthFieldSize_; }
  uint16_t sessionId() const { return sessionId_; }
  uint16_t outSequence() const { return outSequence_; }
  uint16_t inSequence() const { return inSequence_; }
  const Blowfish& cipher() const { return cipher_; }
  // Seconds (AuthTimeNow) of creation or the last Encrypt or Decrypt.
  int32_t lastUse() const { return lastUse_.load(std::memory_order_relaxed); }

 private:
  bool Encrypting() const { return mode_ == 1 || mode_ == 2; }

  int mode_;
  uint8_t lengthFieldSize_;
  uint16_t sessionId_;
  uint16_t outSequence_ = 0;
  uint16_t inSequence_ = 0;
  Blowfish cipher_;
  std::atomic<int32_t> lastUse_;
};

}  // namespace QAVAPI
