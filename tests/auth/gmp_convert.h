// Moves numbers between the kit's BigInteger and GMP through big-endian
// bytes, the one form both sides define independently.
#pragma once
#include <gmpxx.h>

#include <string>

#include "kit/auth/big_integer.h"
#include "tests/crypto_support/ref_elgamal.h"

namespace qavtest {

inline QAVAPI::BigInteger ToBig(const mpz_class& v) {
  QAVAPI::BigInteger magnitude(ToMinimalBytes(abs(v)));
  return v < 0 ? QAVAPI::BigInteger::zero.sub(magnitude) : magnitude;
}

inline mpz_class ToMpz(const QAVAPI::BigInteger& v) {
  std::string bytes;
  v.toBytes(bytes);
  mpz_class magnitude = FromBytes(bytes);
  return v.isNegative() ? mpz_class(-magnitude) : magnitude;
}

}  // namespace qavtest
