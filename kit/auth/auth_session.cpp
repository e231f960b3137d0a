#include "kit/auth/auth_session.h"

#include <string>
#include <utility>

#include "kit/auth/auth_clock.h"
#include "kit/server_op_auth.h"
#include "kit/write_buffer.h"

namespace QAVAPI {
namespace {

constexpr uint8_t kEncryptedHeader = 12;
// The plaintext's length travels in 16 bits on the servers' side.
constexpr size_t kMaxPlaintext = 0xFFFF;

// The plain header put in front of a decrypted body; 0 when the plaintext
// carries its own header byte; -1 for a byte that is no encrypted form.
int PlainHeaderFor(uint8_t header) {
  switch (header) {
    case 2:
    case 12:
      return 0;
    case 4:
      return 3;
    case 6:
      return 5;
    case 8:
      return 7;
    default:
      return -1;
  }
}

// The largest whole message a prefix of this width can announce; receivers
// read 1- and 2-byte prefixes as signed.
uint32_t MaxMessageFor(uint8_t width) {
  switch (width) {
    case 1:
      return 0x7F;
    case 2:
      return 0x7FFF;
    default:
      return 0xFFFFFFFFu;
  }
}

}  // namespace

AuthSession::AuthSession(int mode, uint16_t sessionId, Blowfish cipher, uint8_t lengthFieldSize)
    : mode_(mode),
      lengthFieldSize_(lengthFieldSize),
      sessionId_(sessionId),
      cipher_(std::move(cipher)),
      lastUse_(AuthTimeNow()) {}

uint64_t AuthSession::SealedLength(int mode, uint8_t lengthFieldSize, uint32_t length) {
  if (mode != 1 && mode != 2) return length;
  uint64_t plainLength = (length > lengthFieldSize ? length - lengthFieldSize : 0) + (mode == 1 ? 2u : 0u);
  uint64_t headerLength = lengthFieldSize + 1u + (mode == 1 ? 2u : 0u);
  // Blowfish pads the plaintext and its 4-byte length to whole blocks.
  return headerLength + 8 * ((plainLength + 4) / 8 + 1);
}

KitStatus AuthSession::Encrypt(SmartPtr<ByteBuffer>& message) {
  lastUse_.store(AuthTimeNow(), std::memory_order_relaxed);
  if (!Encrypting()) return QS_Success;
  if (!message || message->length() < lengthFieldSize_) return QS_AuthSession_EncryptFailure;
  const unsigned char* body = message->data() + lengthFieldSize_;
  size_t bodyLength = message->length() - lengthFieldSize_;
  size_t plainLength = bodyLength + (mode_ == 1 ? 2 : 0);
  // Refused before the sequence moves on, so the next message still fits.
  if (plainLength > kMaxPlaintext ||
      SealedLength(mode_, lengthFieldSize_, message->length()) > MaxMessageFor(lengthFieldSize_)) {
    return QS_AuthSession_EncryptFailure;
  }

  std::string plain;
  plain.reserve(plainLength);
  WriteBuffer out(lengthFieldSize_);
  out.AppendByte(kEncryptedHeader);
  if (mode_ == 1) {
    out.AppendShort(sessionId_);
    ++outSequence_;
    plain.push_back(static_cast<char>(outSequence_ & 0xFF));
    plain.push_back(static_cast<char>(outSequence_ >> 8));
  }
  plain.append(reinterpret_cast<const char*>(body), bodyLength);
  SmartPtr<ByteBuffer> sealed = cipher_.Encrypt(plain.data(), static_cast<int>(plain.size()));
  if (!sealed) return QS_AuthSession_EncryptFailure;
  out.AppendBytes(sealed->data(), sealed->length());
  SmartPtr<ByteBuffer> result = out.ToByteBuffer();
  if (!result) return QS_AuthSession_EncryptFailure;
  message = result;
  return QS_Success;
}

KitStatus AuthSession::Decrypt(SmartPtr<ByteBuffer>& message) {
  lastUse_.store(AuthTimeNow(), std::memory_order_relaxed);
  if (!Encrypting()) return QS_Success;
  if (!message || message->length() < 1) return QS_AuthSession_DecryptUnpackFailure;
  const unsigned char* data = message->data();
  uint32_t length = message->length();
  // A server that no longer knows a stored session can only say so in the
  // clear; that one answer passes (it only makes the client authenticate
  // afresh). Only mode-1 sessions are stored, so on any other session, and
  // for any other plain message, it would be an injection.
  if (mode_ == 1 && IsSessionUnknownAnswer(data, length)) return QS_Success;
  int plainHeader = PlainHeaderFor(data[0]);
  if (plainHeader < 0) return QS_AuthSession_DecryptUnpackFailure;
  uint32_t position = 1;
  if (mode_ == 1) {
    if (length < 3) return QS_AuthSession_DecryptUnpackFailure;
    uint16_t id = static_cast<uint16_t>(data[1] | data[2] << 8);
    if (id != sessionId_) return QS_AuthSession_DecryptSessionIdMismatch;
    position = 3;
  }
  SmartPtr<ByteBuffer> plain = cipher_.Decrypt(data + position, static_cast<int>(length - position));
  if (!plain) return QS_AuthSession_DecryptFailure;
  const unsigned char* text = plain->data();
  uint32_t textLength = plain->length();
  if (mode_ == 1) {
    if (textLength < 2) return QS_AuthSession_DecryptBadLen;
    ++inSequence_;
    uint16_t sequence = static_cast<uint16_t>(text[0] | text[1] << 8);
    if (sequence != inSequence_) return QS_AuthSession_DecryptInvalidSequenceNum;
    text += 2;
    textLength -= 2;
  }
  WriteBuffer result(0);
  if (plainHeader > 0) result.AppendByte(static_cast<uint8_t>(plainHeader));
  result.AppendBytes(text, textLength);
  SmartPtr<ByteBuffer> opened = result.ToByteBuffer();
  if (!opened) opened = new ByteBuffer(nullptr, 0);
  message = opened;
  return QS_Success;
}

}  // namespace QAVAPI
