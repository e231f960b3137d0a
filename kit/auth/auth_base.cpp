/*
 * Turns the copied bytes into header fields, records where the signed range ends and answers
 * signature and expiry checks. Unpack must run first: Verify relies on the signedLength_ it sets,
 * and IsExpired on its valid_.
 */
#include "kit/auth/auth_base.h"

#include "kit/auth/auth_clock.h"

namespace QAVAPI {
namespace {

// The signed range is counted in 16 bits.
constexpr uint32_t kMaxSignedLength = 0xFFFF;

}  // namespace

AuthBase::AuthBase(const void* bytes, unsigned length) {
  if (bytes != nullptr && length != 0) rawBytes_ = new ByteBuffer(bytes, length);
}

bool AuthBase::UnpackFields(ReadBuffer& reader) {
  family_ = reader.ReadShort();
  issueTime_ = reader.ReadLong();
  expiryTime_ = reader.ReadLong();
  return true;
}

void AuthBase::Unpack() {
  // Cleared first, so every early return leaves the blob invalid.
  valid_ = false;
  if (!rawBytes_) return;
  ReadBuffer reader(rawBytes_->data(), rawBytes_->length());
  try {
    if (!UnpackFields(reader)) return;
  } catch (const ReadBufferException&) {
    return;
  }
  // Everything read so far is the signed range; any bytes after it are the signature.
  uint32_t position = reader.Position();
  if (position > kMaxSignedLength) return;
  signedLength_ = static_cast<uint16_t>(position);
  valid_ = position < rawBytes_->length();
}

bool AuthBase::Verify(const ElGamal& key) const {
  if (!rawBytes_) return key.VerifySignature("", 0, "", 0);
  const unsigned char* data = rawBytes_->data();
  int total = static_cast<int>(rawBytes_->length());
  // Clamped to the blob size; before Unpack, signedLength_ is 0, so the whole blob is passed as
  // signature.
  int signedBytes = signedLength_ < total ? signedLength_ : total;
  return key.VerifySignature(data, signedBytes, data + signedBytes, total - signedBytes);
}

bool AuthBase::IsExpired(int deltaSeconds) const {
  if (!valid_) return true;
  int64_t expiry = static_cast<int32_t>(expiryTime_);
  return expiry <= static_cast<int64_t>(AuthTimeNow()) + deltaSeconds;
}

}  // namespace QAVAPI
