// The auth servers' current public keys under a block id. The block is
// signed with the verifier key; its keys verify certificates.
#pragma once
#include <cstdint>
#include <vector>

#include "kit/auth/auth_base.h"
#include "kit/auth/auth_certificate.h"

namespace QAVAPI {

// u16 blockId, u16 key count (at least 1), then {u16 K, K bytes DER} each.
class AuthPubKeyBlock : public AuthBase {
 public:
  using AuthBase::AuthBase;

  // Some key of the block, tried in order, verifies the certificate.
  bool VerifyCertificate(const AuthCertificateBase& certificate) const;
  // The block itself verifies with key (the verifier key).
  bool VerifySignature(const ElGamal& key) const;

  uint16_t blockId() const { return blockId_; }
  const std::vector<ElGamal>& keys() const { return keys_; }

 protected:
  bool UnpackFields(ReadBuffer& reader) override;

 private:
  std::vector<ElGamal> keys_;
  uint16_t blockId_ = 0;
};

}  // namespace QAVAPI
