/*
 * Wraps GMP's Mersenne Twister generator seeded from the decimal form of a 64-bit seed. Every draw
 * advances the one shared state, so the same seed with the same call order replays the same
 * numbers.
 */
#include "tests/crypto_support/ref_random.h"

namespace qavtest {

RefRandom::RefRandom(uint64_t seed) : state_(gmp_randinit_mt) { state_.seed(mpz_class(std::to_string(seed))); }

mpz_class RefRandom::Below(const mpz_class& n) { return state_.get_z_range(n); }

mpz_class RefRandom::Between(const mpz_class& lo, const mpz_class& hi) {
  // span is the count of values in [lo, hi], so Between(2, 5) draws Below(4) and adds 2.
  mpz_class span = hi - lo + 1;
  return lo + Below(span);
}

mpz_class RefRandom::Bits(unsigned bits) { return state_.get_z_bits(bits); }

std::string RefRandom::Bytes(size_t count) {
  std::string out(count, '\0');
  // Each byte costs a whole 32-bit draw, of which only the low 8 bits are kept.
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(Next32() & 0xff);
  return out;
}

uint32_t RefRandom::Next32() {
  mpz_class v = state_.get_z_bits(32);
  return static_cast<uint32_t>(v.get_ui());
}

}  // namespace qavtest
