/*
 * Checks the kit's ElGamal against an independent reference in qavtest in both directions.
 * Reference keys reach the kit as DER blobs, and ciphertexts and signatures made by either side
 * must be read by the other. The ciphertext starts with a 4-byte little-endian block count, and
 * under the 2048-bit service key each block is 512 bytes and holds at most 253 plaintext bytes.
 * The fixture gives each test the service key and a kit holding its private half. Standalone tests
 * cover blob import, accepted modulus sizes and signature verification.
 */
#include "kit/auth/elgamal.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/crypto_support/ref_elgamal.h"
#include "tests/crypto_support/ref_random.h"
#include "tests/crypto_support/test_keys.h"

using QAVAPI::ByteBuffer;
using QAVAPI::ElGamal;
using QAVAPI::SmartPtr;
using qavtest::RefKey;
using qavtest::RefRandom;

namespace {

// Copies the buffer's contents into a string for comparison; the buffer must not be null.
std::string Bytes(const SmartPtr<ByteBuffer>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer->data()), buffer->length());
}

// The third constructor argument selects the import: true reads a private blob here, false a
// public one in PublicKit.
ElGamal PrivateKit(const RefKey& key) {
  std::string der = qavtest::DerPrivateKey(key);
  return ElGamal(der.data(), static_cast<int>(der.size()), true);
}

ElGamal PublicKit(const RefKey& key) {
  std::string der = qavtest::DerPublicKey(key);
  return ElGamal(der.data(), static_cast<int>(der.size()), false);
}

// Zeroing up to three leading bytes checks that no leading zero is lost, e.g. n = 1 gives a single
// zero byte and n = 0 touches nothing.
std::string Payload(RefRandom& random, size_t n) {
  std::string data = random.Bytes(n);
  // Leading zero bytes must survive the trip.
  for (size_t i = 0; i < std::min<size_t>(n, 3); ++i) data[i] = '\0';
  return data;
}

// Reads the little-endian 32-bit block count from the first four bytes, so cipher needs at least 4
// bytes. Bytes promote to int, so the top byte is widened to uint32_t first: 0x80 << 24 would not
// fit in a signed int.
uint32_t Count(const std::string& cipher) {
  return static_cast<uint8_t>(cipher[0]) | static_cast<uint8_t>(cipher[1]) << 8 |
         static_cast<uint8_t>(cipher[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(cipher[3])) << 24;
}

class ElGamalServiceKey : public ::testing::Test {
 protected:
  // ref is a reference to the shared service key, and kit is built from that key's private DER.
  const RefKey& ref = qavtest::ServiceKey();
  ElGamal kit = PrivateKit(qavtest::ServiceKey());
};

TEST_F(ElGamalServiceKey, ImportsTheCommittedKey) {
  ASSERT_TRUE(kit.HasPrivateKey());
  ASSERT_TRUE(kit.HasPublicKey());
  // A 2048-bit p gives 2048 / 8 = 256 bytes per number.
  EXPECT_EQ(kit.BlockWidth(), 256);
}

TEST_F(ElGamalServiceKey, KitEncryptIndependentDecrypt) {
  RefRandom random(21);
  ElGamal publicOnly = PublicKit(ref);
  for (size_t n : {0u, 1u, 252u, 253u, 254u, 600u}) {
    std::string data = Payload(random, n);
    SmartPtr<ByteBuffer> cipher = publicOnly.Encrypt(data.data(), static_cast<int>(n));
    ASSERT_TRUE(cipher) << n;
    // Ceiling division with 253 bytes per block: n = 254 gives (254 + 252) / 253 = 2 blocks, and n
    // = 0 gives 0 blocks, leaving only the 4-byte count. Each block adds two 256-byte numbers, 512
    // bytes in all.
    size_t blocks = (n + 252) / 253;
    EXPECT_EQ(cipher->length(), 4 + 512 * blocks) << n;
    EXPECT_EQ(Count(Bytes(cipher)), blocks);
    auto plain = qavtest::RefDecrypt(ref, Bytes(cipher));
    ASSERT_TRUE(plain) << n;
    EXPECT_EQ(*plain, data) << n;
  }
}

TEST_F(ElGamalServiceKey, IndependentEncryptKitDecrypt) {
  RefRandom random(22);
  for (size_t n : {0u, 1u, 252u, 253u, 254u, 600u}) {
    std::string data = Payload(random, n);
    std::string cipher = qavtest::RefEncrypt(ref, data, random);
    SmartPtr<ByteBuffer> plain = kit.Decrypt(cipher.data(), static_cast<int>(cipher.size()));
    ASSERT_TRUE(plain) << n;
    EXPECT_EQ(Bytes(plain), data) << n;
  }
}

TEST_F(ElGamalServiceKey, SizesOfTheBlockFormat) {
  std::string data(254, 'd');
  // 253 bytes fit one block, 4 + 512 = 516; 254 bytes need two, 4 + 1024 = 1028.
  EXPECT_EQ(kit.Encrypt(data.data(), 253)->length(), 516u);
  EXPECT_EQ(kit.Encrypt(data.data(), 254)->length(), 1028u);
  // Empty input yields just a zero count, and decrypting that succeeds with an empty buffer rather
  // than failing.
  SmartPtr<ByteBuffer> empty = kit.Encrypt("", 0);
  EXPECT_EQ(Bytes(empty), std::string(4, '\0'));
  SmartPtr<ByteBuffer> back = kit.Decrypt(empty->data(), 4);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->length(), 0u);
}

// A copy and the original encrypting the same text must each draw a fresh exponent k. So the first
// 256 bytes after the count differ between every two ciphertexts.
TEST_F(ElGamalServiceKey, CopiesOfAKeyNeverRepeatTheExponent) {
  ElGamal copy = kit;
  std::string data = "the same secret";
  std::string a = Bytes(kit.Encrypt(data.data(), static_cast<int>(data.size())));
  std::string b = Bytes(copy.Encrypt(data.data(), static_cast<int>(data.size())));
  std::string c = Bytes(kit.Encrypt(data.data(), static_cast<int>(data.size())));
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a.substr(4, 256), b.substr(4, 256)) << "a = g^k must differ";
  EXPECT_EQ(*qavtest::RefDecrypt(ref, b), data);
}

TEST_F(ElGamalServiceKey, BrokenCiphertextsFailCleanly) {
  RefRandom random(23);
  // 300 bytes need two blocks: 4 + 2 * 512 = 1028.
  std::string good = qavtest::RefEncrypt(ref, std::string(300, 'x'), random);
  ASSERT_EQ(good.size(), 4u + 2 * 512);
  auto decrypt = [&](const std::string& cipher) {
    return kit.Decrypt(cipher.data(), static_cast<int>(cipher.size()));
  };
  EXPECT_FALSE(decrypt(good.substr(0, good.size() - 1))) << "one byte short";
  EXPECT_FALSE(decrypt(good.substr(0, 3))) << "no count";
  EXPECT_FALSE(kit.Decrypt(nullptr, 8));
  // Each count from 3 up to 0x7FFFFFFF claims more blocks than the two present, and each must be
  // refused.
  for (uint32_t count : {3u, 0x7FFFFFFFu, 0x00800000u, 0x01000000u, 0x00200000u}) {
    std::string huge = good;
    for (int i = 0; i < 4; ++i) huge[static_cast<size_t>(i)] = static_cast<char>(count >> (8 * i));
    EXPECT_FALSE(decrypt(huge)) << "count " << count;
  }
  // The kit returns an empty plaintext for these counts just as it does for zero, including the
  // two with the top bit set.
  for (uint32_t count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    std::string none = good;
    for (int i = 0; i < 4; ++i) none[static_cast<size_t>(i)] = static_cast<char>(count >> (8 * i));
    SmartPtr<ByteBuffer> empty = decrypt(none);
    ASSERT_TRUE(empty) << "count " << count;
    EXPECT_EQ(empty->length(), 0u);
  }
  // A flipped byte in b scrambles the block: refused, or wrong data, never a crash.
  for (size_t at : {4u + 256u, 4u + 300u, 4u + 511u}) {
    std::string damaged = good;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    SmartPtr<ByteBuffer> plain = decrypt(damaged);
    if (plain) {
      EXPECT_NE(Bytes(plain), std::string(300, 'x'));
    }
  }
  // All-ones a and b: numbers above p.
  std::string ones = std::string("\x01\0\0\0", 4) + std::string(512, '\xff');
  SmartPtr<ByteBuffer> plain = decrypt(ones);
  if (plain) {
    EXPECT_LE(plain->length(), 253u);
  }
}

TEST_F(ElGamalServiceKey, BlockPlaintextBoundsAreChecked) {
  RefRandom random(24);
  // The reference encrypts the chosen number m directly as a single block, so the test controls
  // the decrypted block, count byte included.
  auto decryptNumber = [&](const mpz_class& m) {
    std::string cipher = std::string("\x01\0\0\0", 4) + qavtest::RefEncryptNumber(ref, m, random);
    return kit.Decrypt(cipher.data(), static_cast<int>(cipher.size()));
  };
  // Count byte 253 is the most a block holds; 254 is refused.
  mpz_class full = qavtest::FromBytes(std::string(1, '\0') + std::string(253, 'a') + std::string(1, '\xfd'));
  SmartPtr<ByteBuffer> ok = decryptNumber(full);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Bytes(ok), std::string(253, 'a'));
  // A count byte of 0xfe = 254 is one past the limit.
  EXPECT_FALSE(decryptNumber(qavtest::FromBytes(std::string(254, 'a') + std::string(1, '\xfe'))));
  // A plaintext of L bytes, longer than the (L - 1) bytes a block may hold.
  EXPECT_FALSE(decryptNumber(ref.p - 1));
  // 2^2040 + 3 is 256 bytes wide, with top byte 0x01, and its count byte 3 is valid. It is still
  // refused, so the width is checked apart from the count byte.
  mpz_class wide = (mpz_class(1) << (8 * 255)) + 3;
  EXPECT_FALSE(decryptNumber(wide));
}

TEST_F(ElGamalServiceKey, KeysThatCannotDoTheJob) {
  // A default ElGamal holds no key and every operation fails. A public-only kit can encrypt but
  // not decrypt, and a negative length is refused even with the full key.
  ElGamal none;
  EXPECT_FALSE(none.HasPublicKey());
  EXPECT_FALSE(none.Encrypt("x", 1));
  EXPECT_FALSE(none.Decrypt("\0\0\0\0", 4));
  EXPECT_FALSE(none.VerifySignature("x", 1, "", 0));
  ElGamal publicOnly = PublicKit(ref);
  EXPECT_TRUE(publicOnly.HasPublicKey());
  EXPECT_FALSE(publicOnly.HasPrivateKey());
  EXPECT_FALSE(publicOnly.Decrypt("\0\0\0\0", 4));
  EXPECT_FALSE(kit.Encrypt("x", -1));
}

TEST(ElGamalImport, PrivateAndPublicBlobs) {
  const RefKey& ref = qavtest::ServiceKey();
  std::string privateDer = qavtest::DerPrivateKey(ref), publicDer = qavtest::DerPublicKey(ref);
  ElGamal key;
  // A private blob read as public takes the first four numbers.
  EXPECT_TRUE(key.SetPublicKey(privateDer.data(), static_cast<int>(privateDer.size())));
  EXPECT_TRUE(key.HasPublicKey());
  EXPECT_FALSE(key.HasPrivateKey());
  // A public blob read as private fails at the missing fifth number.
  EXPECT_FALSE(key.SetPrivateKey(publicDer.data(), static_cast<int>(publicDer.size())));
  EXPECT_FALSE(key.HasPublicKey());
  EXPECT_FALSE(key.HasPrivateKey());
  EXPECT_TRUE(key.SetPrivateKey(privateDer.data(), static_cast<int>(privateDer.size())));
  EXPECT_TRUE(key.HasPrivateKey());
  // A negative length fails and, as the next check shows, clears the key already held.
  EXPECT_FALSE(key.SetPublicKey(privateDer.data(), -1));
  EXPECT_FALSE(key.HasPublicKey());
  EXPECT_FALSE(key.SetPublicKey(nullptr, 0));
}

// The accepted rows are whole bytes from 512 to 8192 bits. 511, 1023 and 2047 bits, which leave a
// partial top byte, are refused, as are 504 and sizes above 8192. BlockWidth is bits / 8, e.g.
// 2056 gives 257.
TEST(ElGamalImport, ModulusSizesTheBlockFormatCanServe) {
  RefRandom random(31);
  struct Case {
    unsigned bits;
    bool accepted;
  } cases[] = {{504, false}, {511, false}, {512, true}, {1023, false}, {1024, true},
               {2047, false}, {2056, true}, {8192, true}, {8200, false}, {16384, false}};
  for (const Case& c : cases) {
    // Import checks only the size of p, so odd numbers of that size serve.
    RefKey key;
    // Setting the top bit gives p exactly c.bits bits, and setting bit 0 makes it odd.
    key.p = random.Bits(c.bits) | (mpz_class(1) << (c.bits - 1)) | 1;
    key.q = 7;
    key.g = 2;
    key.y = 4;
    std::string der = qavtest::DerPublicKey(key);
    ElGamal kit;
    EXPECT_EQ(kit.SetPublicKey(der.data(), static_cast<int>(der.size())), c.accepted) << c.bits;
    if (c.accepted) {
      EXPECT_EQ(kit.BlockWidth(), static_cast<int>(c.bits / 8));
    }
  }
}

TEST(ElGamalSignature, IndependentSignaturesVerify) {
  const RefKey& ref = qavtest::ServiceKey();
  ElGamal kit = PublicKit(ref);
  RefRandom random(41);
  std::string data = "certificate bytes";
  std::string sig = qavtest::RefSign(ref, data, random);
  // The signature is two 28-byte fields; offsets 0, 27, 28 and 55 hit the first and last byte of
  // each.
  ASSERT_EQ(sig.size(), 56u);
  auto verify = [&](const std::string& d, const std::string& s) {
    return kit.VerifySignature(d.data(), static_cast<int>(d.size()), s.data(), static_cast<int>(s.size()));
  };
  EXPECT_TRUE(verify(data, sig));
  EXPECT_TRUE(verify("", qavtest::RefSign(ref, "", random)));
  std::string flipped = data;
  flipped[3] ^= 1;
  EXPECT_FALSE(verify(flipped, sig));
  for (size_t at : {0u, 27u, 28u, 55u}) {
    std::string bad = sig;
    bad[at] ^= 0x10;
    EXPECT_FALSE(verify(data, bad)) << at;
  }
  // A first field of all zeros must be refused even though the second field is genuine.
  std::string zeroR = std::string(28, '\0') + sig.substr(28);
  EXPECT_FALSE(verify(data, zeroR));
  EXPECT_FALSE(verify(data, sig + "x"));
  EXPECT_FALSE(verify(data, sig.substr(1)));
  EXPECT_FALSE(verify(data, ""));
  // A valid signature from a different 512-bit key must fail against this kit's key.
  RefKey other = qavtest::GenerateKey(512, 160, random);
  EXPECT_FALSE(verify(data, qavtest::RefSign(other, data, random))) << "signed by another key";
}

TEST(ElGamalSignature, BothDigestToNumberRules) {
  RefRandom random(42);
  // q of at most 128 bits takes the digest's top bits; above, all 16 bytes.
  for (unsigned qBits : {64u, 100u, 127u, 128u, 129u, 160u, 256u}) {
    RefKey ref = qavtest::GenerateKey(512, qBits, random);
    ElGamal kit = PublicKit(ref);
    for (int round = 0; round < 3; ++round) {
      std::string data = random.Bytes(40 + static_cast<size_t>(round));
      std::string sig = qavtest::RefSign(ref, data, random);
      EXPECT_TRUE(kit.VerifySignature(data.data(), static_cast<int>(data.size()), sig.data(),
                                      static_cast<int>(sig.size())))
          << "q of " << qBits << " bits";
      // Flipping one bit of the data must break verification under every q size.
      data[0] ^= 0x01;
      EXPECT_FALSE(kit.VerifySignature(data.data(), static_cast<int>(data.size()), sig.data(),
                                       static_cast<int>(sig.size())));
    }
  }
}

}  // namespace
