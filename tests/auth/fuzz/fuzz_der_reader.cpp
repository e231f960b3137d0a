// DER key blobs as a peer could send them: the reader, then both imports.
#include <cstddef>
#include <cstdint>

#include "kit/auth/der_reader.h"
#include "kit/auth/elgamal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QAVAPI::DERReader reader(data, static_cast<uint32_t>(size), size > 0 && (data[0] & 1));
  QAVAPI::BigInteger value;
  for (int i = 0; i < 6 && reader.ReadInteger(value); ++i) {
  }
  QAVAPI::ElGamal key;
  key.SetPublicKey(data, static_cast<int>(size));
  key.SetPrivateKey(data, static_cast<int>(size));
  return 0;
}
