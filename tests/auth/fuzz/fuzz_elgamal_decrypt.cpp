// ElGamal ciphertext in the block format under a small fixed private key:
// counts, widths and plaintext bounds must never be trusted.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/auth/elgamal.h"
#include "tests/crypto_support/ref_elgamal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QAVAPI::ElGamal* key = [] {
    qavtest::RefRandom random(1);
    std::string der = qavtest::DerPrivateKey(qavtest::GenerateKey(512, 128, random));
    return new QAVAPI::ElGamal(der.data(), static_cast<int>(der.size()), true);
  }();
  key->Decrypt(data, static_cast<int>(size));
  return 0;
}
