#include "tests/fuzz/fuzz_keys.h"

#include <string>

#include "kit/auth/verifier_key.h"
#include "kit/lock.h"

namespace fuzzkeys {

const peers::AuthKeySet& Keys() {
  static const peers::AuthKeySet keys = [] {
    peers::AuthKeySet set = peers::TestAuthKeys(QAVAPI::ElGamal::kMinModulusBits);
    qavtest::RefRandom random(0xF0225EEDu);
    set.verifier = qavtest::GenerateKey(QAVAPI::ElGamal::kMinModulusBits, 160, random);
    return set;
  }();
  return keys;
}

void UseVerifierKey() {
  std::string der = qavtest::DerPublicKey(Keys().verifier);
  QAVAPI::ScopedLock guard(QAVAPI::VerifierKeyLock());
  QAVAPI::VerifierKey().SetPublicKey(der.data(), static_cast<int>(der.size()));
}

}  // namespace fuzzkeys
