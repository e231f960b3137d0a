// What a successful login yields: the user's two certificates, the auth
// servers' key block, the user's private key and the offset of the server
// clock. Never changed after construction, so any thread holding a
// reference reads it without a lock.
#pragma once
#include <cstdint>

#include "kit/auth/auth_certificate.h"
#include "kit/auth/auth_pub_key_block.h"
#include "kit/auth/elgamal.h"
#include "kit/ref_count.h"

namespace QAVAPI {

class AuthPeerData : public RefCount {
 public:
  // Empty certificates and block (all invalid), no key, delta 0.
  AuthPeerData();
  AuthPeerData(SmartPtr<AuthCertificate> certificate, SmartPtr<AuthPubKeyBlock> block, const ElGamal& privateKey,
               int32_t timeDelta, SmartPtr<Auth2Certificate> certificate2);

  // True when the certificate is invalid or expires within margin seconds
  // of server time.
  bool IsExpired(int marginSeconds) const;
  bool IsValid() const;
  // Seconds until the certificate expires on the local clock; 0 if expired.
  int SecondsLeft() const;
  bool VerifyCertificate(const AuthCertificateBase& certificate) const;

  const SmartPtr<AuthCertificate>& Certificate() const { return certificate_; }
  const SmartPtr<Auth2Certificate>& Certificate2() const { return certificate2_; }
  const SmartPtr<AuthPubKeyBlock>& PubKeyBlock() const { return pubKeyBlock_; }
  const ElGamal& PrivateKey() const { return privateKey_; }
  // Server time minus local time, in seconds.
  int32_t TimeDelta() const { return timeDelta_; }

 private:
  SmartPtr<AuthCertificate> certificate_;
  SmartPtr<Auth2Certificate> certificate2_;
  SmartPtr<AuthPubKeyBlock> pubKeyBlock_;
  ElGamal privateKey_;
  int32_t timeDelta_ = 0;
};

// local + delta, saturated: both come from outside.
int32_t SaturatedAdd(int32_t a, int64_t b);

}  // namespace QAVAPI
