// The signed blobs the auth servers issue: a common header (family, issue
// and expiry time), the fields of the kind, then the signature over all
// bytes before it. The client only unpacks, checks and verifies them.
#pragma once
#include <cstdint>

#include "kit/auth/elgamal.h"
#include "kit/byte_buffer.h"
#include "kit/read_buffer.h"
#include "kit/ref_count.h"

namespace QAVAPI {

class AuthBase : public RefCount {
 public:
  // Copies the bytes; not valid until Unpack succeeds.
  AuthBase(const void* bytes, unsigned length);

  // Reads the blob; valid when the fields read and at least one signature
  // byte follows them. Never throws on bad bytes.
  void Unpack();
  // The signature over the signed range checks out with key.
  bool Verify(const ElGamal& key) const;
  // True when not valid or expiryTime <= now + deltaSeconds (signed).
  bool IsExpired(int deltaSeconds) const;

  const SmartPtr<ByteBuffer>& rawBytes() const { return rawBytes_; }
  uint16_t signedLength() const { return signedLength_; }
  uint16_t family() const { return family_; }
  uint32_t issueTime() const { return issueTime_; }
  uint32_t expiryTime() const { return expiryTime_; }
  bool valid() const { return valid_; }

 protected:
  // Each kind reads its base's fields first, then its own.
  virtual bool UnpackFields(ReadBuffer& reader);

 private:
  SmartPtr<ByteBuffer> rawBytes_;
  uint16_t signedLength_ = 0;
  uint16_t family_ = 0;
  uint32_t issueTime_ = 0;
  uint32_t expiryTime_ = 0;
  bool valid_ = false;
};

// Makes a blob of kind T from received bytes and unpacks it.
template <typename T>
SmartPtr<T> UnpackAuthBlob(const void* bytes, unsigned length) {
  SmartPtr<T> blob = new T(bytes, length);
  blob->Unpack();
  return blob;
}

}  // namespace QAVAPI
