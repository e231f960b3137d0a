/*
 * Builds the fuzz targets' key set once per process from a fixed seed and installs its verifier
 * key as the kit's process-wide verifier key, under that key's lock.
 */
#include "tests/fuzz/fuzz_keys.h"

#include <string>

#include "kit/auth/verifier_key.h"
#include "kit/lock.h"

namespace fuzzkeys {

const peers::AuthKeySet& Keys() {
  // A function-local static, built on the first call; the five keys come from one generator in
  // sequence, so reordering them changes every key after the change.
  static const peers::AuthKeySet keys = [] {
    constexpr unsigned kBits = QAVAPI::ElGamal::kMinModulusBits;
    constexpr unsigned kOrderBits = 64;
    peers::AuthKeySet set;
    qavtest::RefRandom random(0xF0225EEDu);
    set.verifier = qavtest::GenerateKey(kBits, kOrderBits, random);
    set.block = qavtest::GenerateKey(kBits, kOrderBits, random);
    set.rogue = qavtest::GenerateKey(kBits, kOrderBits, random);
    set.user = qavtest::GenerateKey(kBits, kOrderBits, random);
    set.server = qavtest::GenerateKey(kBits, kOrderBits, random);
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
