// Blowfish message framing and MD5 against OpenSSL.
#include <openssl/blowfish.h>
#include <openssl/md5.h>

#include <cstring>
#include <string>

#include "bench/auth/ratio_reporter.h"
#include "kit/auth/blowfish.h"
#include "kit/auth/md5_digest.h"

namespace {

// A 14-byte key shared by the kit and OpenSSL sides.
const std::string kKey = "benchmark key!";

// n copies of 'm'.
std::string Message(size_t n) { return std::string(n, 'm'); }

void KitBlowfishEncrypt(benchmark::State& state) {
  std::string data = Message(static_cast<size_t>(state.range(0)));
  QAVAPI::Blowfish cipher;
  cipher.SetKey(kKey);
  for (auto _ : state) benchmark::DoNotOptimize(cipher.Encrypt(data.data(), static_cast<int>(data.size())));
  // Only message bytes are counted, not the length field or padding, so both sides' rates share
  // one base.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The same framing done by hand around OpenSSL's CBC: length, data and
// zero padding copied into a fresh block, enciphered into another.
void OpenSslBlowfishCbc(benchmark::State& state) {
  std::string data = Message(static_cast<size_t>(state.range(0)));
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(kKey.data()));
  QAVAPI::Blowfish::Block iv = QAVAPI::Blowfish::InitialChainingValue();
  for (auto _ : state) {
    // Leaves room for a 4-byte length, the data and at least one padding byte, rounded up to whole
    // 8-byte blocks. n = 200 gives 8 * (204 / 8 + 1) = 208. n = 4 gives 16, which includes a full
    // block of padding.
    size_t n = data.size(), total = 8 * ((n + 4) / 8 + 1);
    std::string plain(total, '\0');
    uint32_t length = static_cast<uint32_t>(n);
    // The length is copied in host byte order.
    std::memcpy(plain.data(), &length, 4);
    std::memcpy(plain.data() + 4, data.data(), n);
    std::string out(total, '\0');
    unsigned char chain[8];
    // BF_cbc_encrypt writes the last cipher block back into its chaining buffer. Copying the
    // initial value in again makes each message start from the same chain.
    std::memcpy(chain, iv.data(), 8);
    BF_cbc_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), reinterpret_cast<unsigned char*>(out.data()),
                   static_cast<long>(total), &schedule, chain, BF_ENCRYPT);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void KitBlowfishDecrypt(benchmark::State& state) {
  std::string data = Message(static_cast<size_t>(state.range(0)));
  QAVAPI::Blowfish cipher;
  cipher.SetKey(kKey);
  // The message is sealed once, outside the loop, so only Decrypt is timed.
  QAVAPI::SmartPtr<QAVAPI::ByteBuffer> sealed = cipher.Encrypt(data.data(), static_cast<int>(data.size()));
  for (auto _ : state) benchmark::DoNotOptimize(cipher.Decrypt(sealed->data(), static_cast<int>(sealed->length())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void OpenSslBlowfishCbcDecrypt(benchmark::State& state) {
  std::string data = Message(static_cast<size_t>(state.range(0)));
  size_t total = 8 * ((data.size() + 4) / 8 + 1);
  // These bytes are not a real ciphertext; CBC decryption does the same work whatever they hold.
  std::string sealed(total, 'c');
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(kKey.data()));
  QAVAPI::Blowfish::Block iv = QAVAPI::Blowfish::InitialChainingValue();
  for (auto _ : state) {
    std::string plain(total, '\0');
    unsigned char chain[8];
    std::memcpy(chain, iv.data(), 8);
    BF_cbc_encrypt(reinterpret_cast<const unsigned char*>(sealed.data()), reinterpret_cast<unsigned char*>(plain.data()),
                   static_cast<long>(total), &schedule, chain, BF_DECRYPT);
    // Copies the message out after the 4-byte length, as the framing lays it out.
    std::string message = plain.substr(4, data.size());
    benchmark::DoNotOptimize(message.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void KitMd5(benchmark::State& state) {
  std::string data = Message(static_cast<size_t>(state.range(0)));
  QAVAPI::MD5Digest md5;
  std::string out;
  for (auto _ : state) {
    md5.Update(data);
    // Each iteration digests the whole message with Update followed by Final on the same object.
    md5.Final(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void OpenSslMd5(benchmark::State& state) {
  std::string data = Message(static_cast<size_t>(state.range(0)));
  unsigned char out[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    // A fresh context each iteration covers the same init, update and final steps as the kit side.
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data.data(), data.size());
    MD5_Final(out, &ctx);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(KitBlowfishEncrypt)->Arg(200)->Arg(32768);
BENCHMARK(OpenSslBlowfishCbc)->Arg(200)->Arg(32768);
BENCHMARK(KitBlowfishDecrypt)->Arg(200)->Arg(32768);
BENCHMARK(OpenSslBlowfishCbcDecrypt)->Arg(200)->Arg(32768);
// 64 bytes is exactly one MD5 block.
BENCHMARK(KitMd5)->Arg(64)->Arg(200)->Arg(32768);
BENCHMARK(OpenSslMd5)->Arg(64)->Arg(200)->Arg(32768);

int main(int argc, char** argv) {
  return qavbench::RunWithRatios(argc, argv,
                                 {{"KitBlowfishEncrypt/200", "OpenSslBlowfishCbc/200"},
                                  {"KitBlowfishEncrypt/32768", "OpenSslBlowfishCbc/32768"},
                                  {"KitBlowfishDecrypt/200", "OpenSslBlowfishCbcDecrypt/200"},
                                  {"KitBlowfishDecrypt/32768", "OpenSslBlowfishCbcDecrypt/32768"},
                                  {"KitMd5/64", "OpenSslMd5/64"},
                                  {"KitMd5/200", "OpenSslMd5/200"},
                                  {"KitMd5/32768", "OpenSslMd5/32768"}});
}
