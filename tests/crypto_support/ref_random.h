// Seeded randomness for the reference crypto (GMP's generator), so a test
// that fails can be replayed.
#pragma once
#include <gmpxx.h>

#include <cstdint>
#include <string>

namespace qavtest {

class RefRandom {
 public:
  explicit RefRandom(uint64_t seed);
  // Uniform in [0, n).
  mpz_class Below(const mpz_class& n);
  // Uniform in [lo, hi].
  mpz_class Between(const mpz_class& lo, const mpz_class& hi);
  mpz_class Bits(unsigned bits);
  std::string Bytes(size_t count);
  uint32_t Next32();

 private:
  gmp_randclass state_;
};

}  // namespace qavtest
