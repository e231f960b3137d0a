#include "kit/auth/crypt_transform.h"

namespace QAVAPI {

// Without a session nothing may pass: the connection expects encryption.
KitStatus CryptTransform::Outgoing(SmartPtr<ByteBuffer>& message) {
  return session_ ? session_->Encrypt(message) : QS_AuthSession_EncryptFailure;
}

KitStatus CryptTransform::Incoming(SmartPtr<ByteBuffer>& message) {
  return session_ ? session_->Decrypt(message) : QS_AuthSession_DecryptFailure;
}

}  // namespace QAVAPI
