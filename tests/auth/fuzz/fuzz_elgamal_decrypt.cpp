// ElGamal ciphertext in the block format under the user's 512-bit private
// key of the emulated auth world (the key the recorded messages 51 and 53
// are sealed to): counts, widths and plaintext bounds must never be trusted.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/auth/elgamal.h"
#include "tests/fuzz/fuzz_keys.h"

namespace {

// Every block takes a modular exponentiation and an inverse and is judged
// alike; two show how blocks follow one another, and longer inputs would
// only slow the search down.
constexpr int kMaxBlocks = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QAVAPI::ElGamal* key = [] {
    std::string der = qavtest::DerPrivateKey(fuzzkeys::Keys().user);
    return new QAVAPI::ElGamal(der.data(), static_cast<int>(der.size()), true);
  }();
  if (size > 4 + 2 * static_cast<size_t>(key->BlockWidth()) * kMaxBlocks) return 0;
  key->Decrypt(data, static_cast<int>(size));
  return 0;
}
