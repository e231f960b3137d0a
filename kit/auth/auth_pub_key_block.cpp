/*
 * Parses a signed list of public keys after the common fields and tries each one in turn against a
 * certificate.
 */
#include "kit/auth/auth_pub_key_block.h"

namespace QAVAPI {

bool AuthPubKeyBlock::UnpackFields(ReadBuffer& reader) {
  if (!AuthBase::UnpackFields(reader)) return false;
  // Cleared first so a second parse does not append to old keys; a failure part-way leaves the
  // keys read so far.
  keys_.clear();
  blockId_ = reader.ReadShort();
  uint16_t count = reader.ReadShort();
  if (count == 0) return false;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t length = reader.ReadShort();
    const unsigned char* der = reader.ReadBytes(length);
    ElGamal key;
    // One key that does not decode fails the whole block.
    if (!key.SetPublicKey(der, length)) return false;
    keys_.push_back(key);
  }
  return true;
}

bool AuthPubKeyBlock::VerifyCertificate(const AuthCertificateBase& certificate) const {
  if (!valid() || !certificate.valid()) return false;
  for (const ElGamal& key : keys_) {
    if (certificate.Verify(key)) return true;
  }
  return false;
}

bool AuthPubKeyBlock::VerifySignature(const ElGamal& key) const { return valid() && Verify(key); }

}  // namespace QAVAPI
