// Identities built straight from the reference issuer: a block signed by
// the verifier key, certificates signed by the block key, the user's
// private key, so the login identity's parts can be tested without a login.
#pragma once
#include <string>

#include "kit/auth/auth_clock.h"
#include "kit/auth/auth_peer_data.h"
#include "tests/crypto_support/ref_elgamal.h"
#include "tests/peers/auth_keys.h"

namespace logintest {

inline QAVAPI::SmartPtr<QAVAPI::AuthPeerData> MakePeerData(peers::AuthIssuer& issuer, int32_t secondsLeft,
                                                           int32_t timeDelta = 0, bool withKey = true) {
  using namespace QAVAPI;
  const peers::AuthKeySet& keys = issuer.Keys();
  uint32_t now = static_cast<uint32_t>(AuthTimeNow() + timeDelta);
  std::string block = issuer.Block(keys.verifier, now - 60, now + 86400);
  std::string certificate = issuer.Certificate(keys.block, keys.user, 1, now - 60, now + secondsLeft);
  std::string certificate2 = issuer.Certificate2(keys.block, keys.user, 1, u"bob", now - 60, now + secondsLeft);
  ElGamal key;
  if (withKey) {
    std::string der = qavtest::DerPrivateKey(keys.user);
    key.SetPrivateKey(der.data(), static_cast<int>(der.size()));
  }
  return new AuthPeerData(UnpackAuthBlob<AuthCertificate>(certificate.data(), static_cast<unsigned>(certificate.size())),
                          UnpackAuthBlob<AuthPubKeyBlock>(block.data(), static_cast<unsigned>(block.size())), key,
                          timeDelta,
                          UnpackAuthBlob<Auth2Certificate>(certificate2.data(), static_cast<unsigned>(certificate2.size())));
}

}  // namespace logintest
