// modExp with a 2048-bit base and modulus against GMP's mpz_powm.
#include <gmpxx.h>

#include "bench/auth/ratio_reporter.h"
#include "kit/auth/big_integer.h"
#include "tests/crypto_support/ref_elgamal.h"
#include "tests/crypto_support/test_keys.h"

namespace {

using QAVAPI::BigInteger;

// The modulus, a base below it and an exponent, held as GMP numbers so the reference side uses
// them directly.
struct Operands {
  mpz_class m, base, exponent;
};

Operands Make(unsigned exponentBits) {
  qavtest::RefRandom random(exponentBits);
  Operands ops;
  ops.m = qavtest::ServiceKey().p;
  ops.base = random.Below(ops.m);
  // Setting bit exponentBits - 1 (bit 223 for 224) keeps the exponent from being shorter than the
  // size named by the benchmark argument.
  ops.exponent = random.Bits(exponentBits) | (mpz_class(1) << (exponentBits - 1));
  return ops;
}

// The kit's numbers are built from the minimal byte form of the same GMP values.
BigInteger Big(const mpz_class& v) { return BigInteger(qavtest::ToMinimalBytes(v)); }

void KitModExp(benchmark::State& state) {
  Operands ops = Make(static_cast<unsigned>(state.range(0)));
  BigInteger m = Big(ops.m), base = Big(ops.base), exponent = Big(ops.exponent);
  int size = 0;
  // The reciprocal and its size are computed once, outside the loop, so only modExp is timed.
  BigInteger recip = m.reciprocal(size);
  for (auto _ : state) benchmark::DoNotOptimize(base.modExp(exponent, m, recip, size));
}

void GmpPowm(benchmark::State& state) {
  Operands ops = Make(static_cast<unsigned>(state.range(0)));
  mpz_class result;
  for (auto _ : state) {
    mpz_powm(result.get_mpz_t(), ops.base.get_mpz_t(), ops.exponent.get_mpz_t(), ops.m.get_mpz_t());
    benchmark::DoNotOptimize(result.get_mpz_t());
  }
}

void KitMultiply(benchmark::State& state) {
  Operands ops = Make(2048);
  // product is reused on every iteration, so the loop times the multiplication itself.
  BigInteger a = Big(ops.base), b = Big(ops.m), product;
  for (auto _ : state) BigInteger::multiply(product, a, b);
}

void KitReciprocal(benchmark::State& state) {
  BigInteger m = Big(qavtest::ServiceKey().p);
  int size = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.reciprocal(size));
}

void KitInverse(benchmark::State& state) {
  Operands ops = Make(2048);
  BigInteger m = Big(ops.m), a = Big(ops.base);
  for (auto _ : state) benchmark::DoNotOptimize(a.inverseModN(m));
}

}  // namespace

BENCHMARK(KitModExp)->Arg(2048)->Arg(224)->Unit(benchmark::kMicrosecond);
BENCHMARK(GmpPowm)->Arg(2048)->Arg(224)->Unit(benchmark::kMicrosecond);
BENCHMARK(KitMultiply)->Unit(benchmark::kMicrosecond);
BENCHMARK(KitReciprocal)->Unit(benchmark::kMicrosecond);
BENCHMARK(KitInverse)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // The pair names include the argument, because benchmarks registered with Arg are reported as
  // name/argument.
  return qavbench::RunWithRatios(argc, argv, {{"KitModExp/2048", "GmpPowm/2048"}, {"KitModExp/224", "GmpPowm/224"}});
}
