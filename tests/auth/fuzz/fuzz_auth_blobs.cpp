// Certificates and public-key blocks as the auth servers' replies carry
// them: unpack, check access, verify against the fuzz verifier key (the
// 512-bit key that signs the recorded blocks).
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kit/auth/auth_certificate.h"
#include "kit/auth/auth_pub_key_block.h"
#include "kit/auth/verifier_key.h"
#include "tests/fuzz/fuzz_keys.h"

namespace {

template <typename T>
void Exercise(const uint8_t* data, size_t size) {
  QAVAPI::SmartPtr<T> blob = QAVAPI::UnpackAuthBlob<T>(data, static_cast<unsigned>(size));
  blob->IsExpired(0);
  if constexpr (std::is_base_of_v<QAVAPI::AuthCertificateBase, T>) {
    blob->CheckAccess(0, 0, 0);
    blob->CheckAccess(1, 2, 3);
  } else {
    blob->VerifySignature(QAVAPI::VerifierKey());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzkeys::UseVerifierKey();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0:
      Exercise<QAVAPI::AuthCertificate>(data + 1, size - 1);
      break;
    case 1:
      Exercise<QAVAPI::Auth2Certificate>(data + 1, size - 1);
      break;
    default:
      Exercise<QAVAPI::AuthPubKeyBlock>(data + 1, size - 1);
      break;
  }
  return 0;
}
