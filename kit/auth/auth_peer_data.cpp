/*
 * Builds and queries the read-only result of a login. Both constructors swap any null certificate
 * or key block for an empty one, so the accessors never hand out null. The time checks shift the
 * local clock by the stored server-time offset.
 */
#include "kit/auth/auth_peer_data.h"

#include <algorithm>
#include "kit/auth/auth_clock.h"
#include <limits>

namespace QAVAPI {

// Sums in 64 bits and clamps to the int32 range, so INT32_MAX plus 5 gives INT32_MAX instead of
// wrapping negative.
int32_t SaturatedAdd(int32_t a, int64_t b) {
  int64_t sum = static_cast<int64_t>(a) + b;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

AuthPeerData::AuthPeerData()
    : certificate_(new AuthCertificate(nullptr, 0)),
      certificate2_(new Auth2Certificate(nullptr, 0)),
      pubKeyBlock_(new AuthPubKeyBlock(nullptr, 0)) {}

AuthPeerData::AuthPeerData(SmartPtr<AuthCertificate> certificate, SmartPtr<AuthPubKeyBlock> block,
                           const ElGamal& privateKey, int32_t timeDelta, SmartPtr<Auth2Certificate> certificate2)
    : certificate_(certificate ? certificate : SmartPtr<AuthCertificate>(new AuthCertificate(nullptr, 0))),
      certificate2_(certificate2 ? certificate2 : SmartPtr<Auth2Certificate>(new Auth2Certificate(nullptr, 0))),
      pubKeyBlock_(block ? block : SmartPtr<AuthPubKeyBlock>(new AuthPubKeyBlock(nullptr, 0))),
      privateKey_(privateKey),
      timeDelta_(timeDelta) {}

bool AuthPeerData::IsExpired(int marginSeconds) const {
  // The margin is moved by timeDelta_ before the certificate compares it, and the saturation keeps
  // an extreme margin from wrapping.
  return certificate_->IsExpired(SaturatedAdd(marginSeconds, timeDelta_));
}

bool AuthPeerData::IsValid() const {
  return pubKeyBlock_->valid() && certificate_->valid() && privateKey_.HasPrivateKey();
}

int AuthPeerData::SecondsLeft() const {
  if (IsExpired(0)) return 0;
  // Expiry minus the server offset is the expiry on the local clock, and subtracting now gives the
  // seconds left: expiry 1000, delta 50 and now 900 give 50.
  int64_t left = static_cast<int64_t>(static_cast<int32_t>(certificate_->expiryTime())) - timeDelta_ -
                 AuthTimeNow();
  return static_cast<int>(std::clamp<int64_t>(left, 0, std::numeric_limits<int32_t>::max()));
}

bool AuthPeerData::VerifyCertificate(const AuthCertificateBase& certificate) const {
  return pubKeyBlock_->VerifyCertificate(certificate);
}

}  // namespace QAVAPI
