// ElGamal with the 2048-bit service key: encrypt 8 bytes (a session key),
// decrypt one block, verify a signature; each next to GMP doing the same.
#include "bench/auth/ratio_reporter.h"
#include "kit/auth/elgamal.h"
#include "tests/crypto_support/ref_elgamal.h"
#include "tests/crypto_support/test_keys.h"

namespace {

using QAVAPI::ElGamal;

// Builds a key from the DER bytes and their length. Each kit benchmark makes its own key before
// its loop, so key parsing is not timed.
ElGamal Kit() {
  const std::string& der = qavtest::ServiceKeyPrivateDer();
  return ElGamal(der.data(), static_cast<int>(der.size()), true);
}

void KitEncrypt8(benchmark::State& state) {
  ElGamal key = Kit();
  // "8 bytes!" is exactly 8 characters, matching the length passed.
  for (auto _ : state) benchmark::DoNotOptimize(key.Encrypt("8 bytes!", 8));
}

void GmpEncrypt8(benchmark::State& state) {
  qavtest::RefRandom random(1);
  for (auto _ : state) benchmark::DoNotOptimize(qavtest::RefEncrypt(qavtest::ServiceKey(), "8 bytes!", random));
}

void KitDecryptBlock(benchmark::State& state) {
  ElGamal key = Kit();
  qavtest::RefRandom random(2);
  // The cipher is made once by the reference encryption, outside the loop, so each iteration times
  // Decrypt alone. GmpDecryptBlock builds its input the same way.
  std::string cipher = qavtest::RefEncrypt(qavtest::ServiceKey(), std::string(200, 'd'), random);
  for (auto _ : state) benchmark::DoNotOptimize(key.Decrypt(cipher.data(), static_cast<int>(cipher.size())));
}

void GmpDecryptBlock(benchmark::State& state) {
  qavtest::RefRandom random(2);
  std::string cipher = qavtest::RefEncrypt(qavtest::ServiceKey(), std::string(200, 'd'), random);
  for (auto _ : state) benchmark::DoNotOptimize(qavtest::RefDecrypt(qavtest::ServiceKey(), cipher));
}

void KitVerify(benchmark::State& state) {
  ElGamal key = Kit();
  qavtest::RefRandom random(3);
  std::string data(300, 'c');
  // The signature is made once by the reference signer; the loop times only verification of the
  // 300-byte data.
  std::string sig = qavtest::RefSign(qavtest::ServiceKey(), data, random);
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.VerifySignature(data.data(), static_cast<int>(data.size()), sig.data(),
                                                 static_cast<int>(sig.size())));
  }
}

void GmpVerify(benchmark::State& state) {
  qavtest::RefRandom random(3);
  std::string data(300, 'c');
  std::string sig = qavtest::RefSign(qavtest::ServiceKey(), data, random);
  for (auto _ : state) benchmark::DoNotOptimize(qavtest::RefVerify(qavtest::ServiceKey(), data, sig));
}

}  // namespace

BENCHMARK(KitEncrypt8)->Unit(benchmark::kMicrosecond);
BENCHMARK(GmpEncrypt8)->Unit(benchmark::kMicrosecond);
BENCHMARK(KitDecryptBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(GmpDecryptBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(KitVerify)->Unit(benchmark::kMicrosecond);
BENCHMARK(GmpVerify)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // These benchmarks take no arguments, so the pairs use their plain names.
  return qavbench::RunWithRatios(argc, argv,
                                 {{"KitEncrypt8", "GmpEncrypt8"}, {"KitDecryptBlock", "GmpDecryptBlock"},
                                  {"KitVerify", "GmpVerify"}});
}
