// ElGamal on GMP in the kit's formats: DER key blobs, the block format of
// enciphered data, and the service's signatures (Nyberg-Rueppel over the
// subgroup of order q, with MD5 digests turned into numbers as the kit does).
#pragma once
#include <gmpxx.h>

#include <optional>
#include <string>

#include "tests/crypto_support/ref_random.h"

namespace qavtest {

struct RefKey {
  mpz_class p, q, g, y, x;
  int Width() const;  // bits of p / 8
};

// p of pBits with q of qBits dividing p - 1; g of order q; x below q.
RefKey GenerateKey(unsigned pBits, unsigned qBits, RefRandom& random);

std::string ToFixedBytes(const mpz_class& v, size_t width);  // big-endian, zero-padded
std::string ToMinimalBytes(const mpz_class& v);
mpz_class FromBytes(const std::string& bytes);

// DER: SEQUENCE of INTEGERs p, q, g, y (and x for a private key).
std::string DerInteger(const mpz_class& v);
std::string DerSequence(const std::string& content);
std::string DerPublicKey(const RefKey& key);
std::string DerPrivateKey(const RefKey& key);
// A strict reader of the two forms above (definite lengths, nothing after).
std::optional<RefKey> ParseDerKey(const std::string& der, bool isPrivate);

// u32 count, then a and b of Width() bytes per block of Width() - 3 bytes.
std::string RefEncrypt(const RefKey& key, const std::string& data, RefRandom& random);
// One block, a then b, for a plaintext number of the caller's choice.
std::string RefEncryptNumber(const RefKey& key, const mpz_class& m, RefRandom& random);
std::optional<std::string> RefDecrypt(const RefKey& key, const std::string& cipher);

mpz_class RefDigestToNumber(const RefKey& key, const std::string& digest);
// r and s, each numBytes(q) bytes; valid when r != 0 and
// r == ((g^s * y^r mod p) + h) mod q.
std::string RefSign(const RefKey& key, const std::string& data, RefRandom& random);
bool RefVerify(const RefKey& key, const std::string& data, const std::string& signature);

}  // namespace qavtest
