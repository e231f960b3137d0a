/*
 * Reference ElGamal arithmetic on GMP: key generation, DER encoding and strict parsing of keys,
 * block encryption of byte strings, and signing over MD5 digests. Integers move between GMP and
 * bytes through the big-endian helpers ToFixedBytes and FromBytes, and DER, encryption and
 * signatures are all built on them. Encryption and signing draw from the caller's RefRandom, so
 * equal seeds and equal call orders give equal output.
 */
#include "tests/crypto_support/ref_elgamal.h"

#include <cstdint>

#include "tests/crypto_support/ref_md5.h"

namespace qavtest {
namespace {

// Zero takes no bytes, which ToFixedBytes and DerInteger rely on.
size_t NumBytes(const mpz_class& v) { return v == 0 ? 0 : (mpz_sizeinbase(v.get_mpz_t(), 2) + 7) / 8; }

mpz_class PowMod(const mpz_class& base, const mpz_class& e, const mpz_class& m) {
  mpz_class r;
  mpz_powm(r.get_mpz_t(), base.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
  return r;
}

// GMP's probabilistic test with 40 rounds; a nonzero result means prime or probably prime.
bool IsPrime(const mpz_class& v) { return mpz_probab_prime_p(v.get_mpz_t(), 40) != 0; }

size_t Bits(const mpz_class& v) { return v == 0 ? 0 : mpz_sizeinbase(v.get_mpz_t(), 2); }

std::string DerLength(size_t n) {
  std::string out;
  // Short form below 128; otherwise 0x81 or 0x82 followed by one or two length bytes, so 300
  // encodes as 82 01 2C.
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else if (n < 0x100) {
    out.push_back(static_cast<char>(0x81));
    out.push_back(static_cast<char>(n));
  } else {
    out.push_back(static_cast<char>(0x82));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
  }
  return out;
}

// Reads tag, definite length and content; false on anything malformed.
bool ReadTlv(const std::string& der, size_t& pos, uint8_t tag, std::string& content) {
  if (pos + 2 > der.size() || static_cast<uint8_t>(der[pos]) != tag) return false;
  size_t n = static_cast<uint8_t>(der[pos + 1]);
  pos += 2;
  if (n >= 0x80) {
    size_t count = n & 0x7f;
    // Indefinite lengths (count 0) and lengths of more than two bytes are rejected.
    if (count == 0 || count > 2 || pos + count > der.size()) return false;
    n = 0;
    for (size_t i = 0; i < count; ++i) n = (n << 8) | static_cast<uint8_t>(der[pos + i]);
    pos += count;
  }
  if (pos + n > der.size()) return false;
  content = der.substr(pos, n);
  pos += n;
  return true;
}

}  // namespace

int RefKey::Width() const { return static_cast<int>(Bits(p) / 8); }

RefKey GenerateKey(unsigned pBits, unsigned qBits, RefRandom& random) {
  RefKey key;
  do {
    // Setting the top bit forces qBits bits; nextprime can carry past that size, hence the loop.
    key.q = random.Bits(qBits) | (mpz_class(1) << (qBits - 1));
    mpz_nextprime(key.q.get_mpz_t(), key.q.get_mpz_t());
  } while (Bits(key.q) != qBits);
  mpz_class twoQ = 2 * key.q;
  for (;;) {
    mpz_class candidate = random.Bits(pBits) | (mpz_class(1) << (pBits - 1));
    // Rounding down to a multiple of 2q and adding 1 makes p - 1 divisible by 2q, so q divides p -
    // 1. The candidate can drop below pBits, which the size check catches.
    candidate -= candidate % twoQ;
    candidate += 1;
    if (Bits(candidate) == pBits && IsPrime(candidate)) {
      key.p = candidate;
      break;
    }
  }
  mpz_class cofactor = (key.p - 1) / key.q;
  do {
    // Raising to (p-1)/q lands in the subgroup of order q; since q is prime, any result other than
    // 1 generates it.
    key.g = PowMod(random.Between(2, key.p - 2), cofactor, key.p);
  } while (key.g == 1);
  key.x = random.Between(1, key.q - 1);
  key.y = PowMod(key.g, key.x, key.p);
  return key;
}

// Values too wide keep their low-order bytes and short ones are left-padded: 0x0102 at width 4 is
// 00 00 01 02, and at width 1 it is 02.
std::string ToFixedBytes(const mpz_class& v, size_t width) {
  size_t count = 0;
  std::string tmp(NumBytes(v), '\0');
  if (!tmp.empty()) mpz_export(tmp.data(), &count, 1, 1, 1, 0, v.get_mpz_t());
  if (tmp.size() >= width) return tmp.substr(tmp.size() - width);
  return std::string(width - tmp.size(), '\0') + tmp;
}

std::string ToMinimalBytes(const mpz_class& v) { return ToFixedBytes(v, NumBytes(v)); }

mpz_class FromBytes(const std::string& bytes) {
  mpz_class v;
  if (!bytes.empty()) mpz_import(v.get_mpz_t(), bytes.size(), 1, 1, 1, 0, bytes.data());
  return v;
}

std::string DerInteger(const mpz_class& v) {
  std::string content = ToMinimalBytes(v);
  // Zero becomes one 00 byte, and a leading byte with its top bit set gets a 00 prefix so the
  // integer reads as positive: 0x80 encodes as 02 02 00 80.
  if (content.empty() || (static_cast<uint8_t>(content[0]) & 0x80)) content.insert(content.begin(), '\0');
  return "\x02" + DerLength(content.size()) + content;
}

std::string DerSequence(const std::string& content) { return "\x30" + DerLength(content.size()) + content; }

std::string DerPublicKey(const RefKey& key) {
  return DerSequence(DerInteger(key.p) + DerInteger(key.q) + DerInteger(key.g) + DerInteger(key.y));
}

std::string DerPrivateKey(const RefKey& key) {
  return DerSequence(DerInteger(key.p) + DerInteger(key.q) + DerInteger(key.g) + DerInteger(key.y) +
                     DerInteger(key.x));
}

std::optional<RefKey> ParseDerKey(const std::string& der, bool isPrivate) {
  size_t pos = 0;
  std::string seq;
  // Bytes after the outer sequence are rejected.
  if (!ReadTlv(der, pos, 0x30, seq) || pos != der.size()) return std::nullopt;
  RefKey key;
  mpz_class* fields[] = {&key.p, &key.q, &key.g, &key.y, &key.x};
  size_t inner = 0;
  // A public key reads four integers and leaves x at zero.
  size_t count = isPrivate ? 5 : 4;
  for (size_t i = 0; i < count; ++i) {
    std::string content;
    if (!ReadTlv(seq, inner, 0x02, content)) return std::nullopt;
    *fields[i] = FromBytes(content);
  }
  // Anything left inside the sequence after the expected integers fails the parse.
  if (inner != seq.size()) return std::nullopt;
  return key;
}

std::string RefEncryptNumber(const RefKey& key, const mpz_class& m, RefRandom& random) {
  size_t width = static_cast<size_t>(key.Width());
  mpz_class k, g;
  do {
    k = random.Between(1, key.p - 2);
    // k must be coprime to p - 1.
    mpz_gcd(g.get_mpz_t(), k.get_mpz_t(), mpz_class(key.p - 1).get_mpz_t());
  } while (g != 1);
  mpz_class a = PowMod(key.g, k, key.p);
  mpz_class b = PowMod(key.y, k, key.p) * m % key.p;
  return ToFixedBytes(a, width) + ToFixedBytes(b, width);
}

std::string RefEncrypt(const RefKey& key, const std::string& data, RefRandom& random) {
  size_t width = static_cast<size_t>(key.Width());
  // Each block carries Width() - 3 data bytes; with a 2048-bit p, Width() is 256 and 600 bytes
  // make 3 blocks of 253, 253 and 94 bytes.
  size_t per = width - 3;
  uint32_t blocks = static_cast<uint32_t>((data.size() + per - 1) / per);
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(blocks >> (8 * i)));
  for (size_t done = 0; done < data.size(); done += per) {
    size_t n = std::min(per, data.size() - done);
    // The block number is Width() - 1 bytes: zero fill, the data, then its length byte. The
    // leading zero keeps it below p. The 94-byte block is 159 zeros, the data, then 94.
    std::string m = std::string(width - n - 2, '\0') + data.substr(done, n) + static_cast<char>(n);
    out += RefEncryptNumber(key, FromBytes(m), random);
  }
  return out;
}

std::optional<std::string> RefDecrypt(const RefKey& key, const std::string& cipher) {
  if (cipher.size() < 4) return std::nullopt;
  int32_t blocks = static_cast<int32_t>(static_cast<uint8_t>(cipher[0]) | static_cast<uint8_t>(cipher[1]) << 8 |
                                        static_cast<uint8_t>(cipher[2]) << 16 |
                                        static_cast<uint32_t>(static_cast<uint8_t>(cipher[3])) << 24);
  // A zero or negative count yields an empty message without reading further.
  if (blocks <= 0) return std::string();
  size_t width = static_cast<size_t>(key.Width());
  // Checks only that enough bytes exist for the declared blocks.
  if (static_cast<uint64_t>(blocks) * 2 * width > cipher.size() - 4) return std::nullopt;
  std::string out;
  for (int32_t i = 0; i < blocks; ++i) {
    size_t at = 4 + 2 * width * static_cast<size_t>(i);
    mpz_class a = FromBytes(cipher.substr(at, width)), b = FromBytes(cipher.substr(at + width, width));
    // Multiplying b by the inverse of a^x mod p recovers the block number m.
    mpz_class shared = PowMod(a, key.x, key.p), inverse;
    if (mpz_invert(inverse.get_mpz_t(), shared.get_mpz_t(), key.p.get_mpz_t()) == 0) return std::nullopt;
    mpz_class m = b * inverse % key.p;
    if (NumBytes(m) > width - 1) return std::nullopt;
    std::string bytes = ToFixedBytes(m, width - 1);
    size_t n = static_cast<uint8_t>(bytes.back());
    // The trailing length byte must not exceed a block's capacity; the data sits just before it.
    if (n > width - 3) return std::nullopt;
    out += bytes.substr(bytes.size() - 1 - n, n);
  }
  return out;
}

mpz_class RefDigestToNumber(const RefKey& key, const std::string& digest) {
  size_t qBits = Bits(key.q);
  // For a q over 128 bits, the whole 16-byte digest is used and is already below q.
  if (qBits > 128) return FromBytes(digest);
  size_t qBytes = NumBytes(key.q);
  // Otherwise the digest's first qBytes bytes are shifted down to qBits - 1 bits, so h < q. For a
  // 100-bit q that is 13 bytes shifted right by 5, leaving 99 bits.
  return FromBytes(digest.substr(0, qBytes)) >> static_cast<unsigned>(8 * qBytes - qBits + 1);
}

std::string RefSign(const RefKey& key, const std::string& data, RefRandom& random) {
  mpz_class h = RefDigestToNumber(key, RefMd5(data));
  size_t qBytes = NumBytes(key.q);
  for (;;) {
    mpz_class k = random.Between(1, key.q - 1);
    // r mixes g^k mod p with the digest; a zero r is retried because RefVerify refuses it.
    mpz_class r = (PowMod(key.g, k, key.p) + h) % key.q;
    if (r == 0) continue;
    // With s = k - x·r, g^s · y^r equals g^k mod p, which lets RefVerify rebuild r.
    mpz_class s = (k - key.x * r) % key.q;
    if (s < 0) s += key.q;
    return ToFixedBytes(r, qBytes) + ToFixedBytes(s, qBytes);
  }
}

bool RefVerify(const RefKey& key, const std::string& data, const std::string& signature) {
  size_t qBytes = NumBytes(key.q);
  // Both halves are fixed at q's byte size, as RefSign writes them.
  if (signature.size() != 2 * qBytes) return false;
  mpz_class r = FromBytes(signature.substr(0, qBytes)), s = FromBytes(signature.substr(qBytes));
  if (r == 0) return false;
  mpz_class h = RefDigestToNumber(key, RefMd5(data));
  mpz_class v = PowMod(key.g, s, key.p) * PowMod(key.y, r, key.p) % key.p;
  return r == (v + h) % key.q;
}

}  // namespace qavtest
