// Framed Blowfish ciphertext from the wire, under a fixed key.
#include <cstddef>
#include <cstdint>

#include "kit/auth/blowfish.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QAVAPI::Blowfish* cipher = [] {
    auto* c = new QAVAPI::Blowfish;
    c->SetKey("fuzzing-key", 11);
    return c;
  }();
  QAVAPI::SmartPtr<QAVAPI::ByteBuffer> plain = cipher->Decrypt(data, static_cast<int>(size));
  if (plain && plain->length() > size) __builtin_trap();
  return 0;
}
