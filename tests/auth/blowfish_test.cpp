/*
 * Tests Blowfish at two levels. EncryptBlock and DecryptBlock are checked on single blocks against
 * known vectors. Encrypt and Decrypt frame a message as a four-byte length field plus data and
 * padding and chain blocks in CBC mode from an initial chaining value; they are checked against
 * the reference in RefBlowfish. Key handling, the bounds Decrypt enforces on the enciphered length
 * field, and the setting that overrides the chaining value are covered as well.
 */
#include "kit/auth/blowfish.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/settings.h"
#include "tests/crypto_support/ref_blowfish.h"
#include "tests/crypto_support/ref_random.h"

using QAVAPI::Blowfish;
using QAVAPI::ByteBuffer;
using QAVAPI::SmartPtr;

namespace {

std::string Unhex(const std::string& hex) {
  std::string out;
  // Reads pairs of hex digits; the loop bound drops a trailing odd digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Bytes(const SmartPtr<ByteBuffer>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer->data()), buffer->length());
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

TEST(BlowfishBlock, PublishedVectors) {
  const Vector vectors[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
      {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
      {"0131d9619dc1376e", "5cd54ca83def57da", "b1b8cc0b250f09a0"},
      {"f0e1d2c3b4a59687", "fedcba9876543210", "e87a244e2cc85e82"},
  };
  // Each vector gets its own cipher, and deciphering the result must give the plaintext back.
  for (const Vector& v : vectors) {
    Blowfish cipher;
    ASSERT_TRUE(cipher.SetKey(Unhex(v.key)));
    std::string plain = Unhex(v.plain), expected = Unhex(v.cipher);
    uint8_t out[8], back[8];
    cipher.EncryptBlock(reinterpret_cast<const uint8_t*>(plain.data()), out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), expected) << v.key;
    cipher.DecryptBlock(out, back);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 8), plain) << v.key;
  }
}

TEST(BlowfishFraming, EncryptMatchesOpenSslCbcOverFramedPlaintext) {
  qavtest::RefRandom random(7);
  // Key lengths 5 and 56 are the shortest and longest accepted.
  for (int keyLength : {5, 8, 16, 56}) {
    std::string key = random.Bytes(static_cast<size_t>(keyLength));
    Blowfish cipher;
    ASSERT_TRUE(cipher.SetKey(key));
    for (size_t n = 0; n <= 40; ++n) {
      std::string data = random.Bytes(n);
      SmartPtr<ByteBuffer> sealed = cipher.Encrypt(data.data(), static_cast<int>(n));
      ASSERT_TRUE(sealed);
      // The length is four bytes of length field plus n data bytes, rounded up to whole blocks
      // with at least one padding byte. With n = 3 this fills one block of 8, while n = 4 needs a
      // second, giving 16.
      EXPECT_EQ(sealed->length(), 8 * ((n + 4) / 8 + 1)) << n;
      EXPECT_EQ(Bytes(sealed), qavtest::RefBlowfishEncrypt(key, data)) << "key " << keyLength << ", " << n << " bytes";
      SmartPtr<ByteBuffer> opened = cipher.Decrypt(sealed->data(), static_cast<int>(sealed->length()));
      ASSERT_TRUE(opened);
      EXPECT_EQ(Bytes(opened), data);
    }
  }
}

TEST(BlowfishFraming, EveryMessageStartsFromTheChainingValue) {
  Blowfish cipher;
  ASSERT_TRUE(cipher.SetKey(std::string("session")));
  SmartPtr<ByteBuffer> first = cipher.Encrypt("hello", 5), second = cipher.Encrypt("hello", 5);
  // Each call starts again from the initial chaining value, so equal plaintexts give equal
  // ciphertexts.
  EXPECT_EQ(Bytes(first), Bytes(second));
  // A copy is keyed the same and works on its own.
  Blowfish copy = cipher;
  EXPECT_EQ(Bytes(copy.Encrypt("hello", 5)), Bytes(first));
  EXPECT_TRUE(cipher.SetKey(std::string("another")));
  // Rekeying the original afterwards does not affect the copy.
  EXPECT_EQ(Bytes(copy.Encrypt("hello", 5)), Bytes(first));
}

TEST(BlowfishKeys, LengthsFiveToFiftySix) {
  qavtest::RefRandom random(11);
  struct Case {
    int length;
    bool accepted;
  } cases[] = {{4, false}, {5, true}, {56, true}, {57, false}, {0, false}, {-1, false}};
  // Lengths outside five to fifty-six, negative ones included, are refused, leave HasKey false and
  // make Encrypt return nothing.
  for (const Case& c : cases) {
    std::string key = random.Bytes(c.length > 0 ? static_cast<size_t>(c.length) : 0);
    Blowfish cipher;
    EXPECT_EQ(cipher.SetKey(key.data(), c.length), c.accepted) << c.length;
    EXPECT_EQ(cipher.HasKey(), c.accepted);
    SmartPtr<ByteBuffer> sealed = cipher.Encrypt("abc", 3);
    EXPECT_EQ(static_cast<bool>(sealed), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(Bytes(sealed), qavtest::RefBlowfishEncrypt(key, "abc"));
    }
  }
  // A refused length leaves no usable key, though the old bytes stay readable.
  Blowfish cipher;
  ASSERT_TRUE(cipher.SetKey(std::string("12345")));
  EXPECT_FALSE(cipher.SetKey(std::string("1234")));
  EXPECT_FALSE(cipher.Encrypt("abc", 3));
  EXPECT_FALSE(cipher.Decrypt("12345678", 8));
  // GetKey still returns the earlier bytes even though Encrypt and Decrypt now refuse.
  EXPECT_EQ(cipher.GetKey(), "12345");
}

TEST(BlowfishKeys, RandomKeys) {
  Blowfish a, b;
  ASSERT_TRUE(a.SetRandomKey(8));
  ASSERT_TRUE(b.SetRandomKey(8));
  EXPECT_EQ(a.GetKey().size(), 8u);
  EXPECT_NE(a.GetKey(), b.GetKey());
  std::string before = a.GetKey();
  // Unlike SetKey, a refused random length keeps the current key usable.
  EXPECT_FALSE(a.SetRandomKey(4));
  EXPECT_FALSE(a.SetRandomKey(57));
  EXPECT_TRUE(a.HasKey());
  EXPECT_EQ(a.GetKey(), before);
  EXPECT_EQ(Bytes(a.Encrypt("x", 1)), qavtest::RefBlowfishEncrypt(before, "x"));
}

TEST(BlowfishFraming, DecryptBounds) {
  const std::string key = "bounds-key";
  // t: ciphertext length; n: the length field enciphered in its first block.
  struct Case {
    size_t t;
    int32_t n;
    bool ok;
  } cases[] = {
      {8, 0, true},   {8, 4, true},    {8, 5, false},   {8, -1, false},  {16, 3, false}, {16, 4, true},
      {16, 12, true}, {16, 13, false}, {24, 11, false}, {24, 12, true},  {24, 20, true}, {24, 21, false},
      {32, 19, false}, {32, 28, true}, {8, INT32_MIN, false}, {16, INT32_MAX, false},
  };
  Blowfish cipher;
  ASSERT_TRUE(cipher.SetKey(key));
  // Accepted cases follow one rule: n must lie between t - 12 and t - 4 and not be negative,
  // leaving zero to eight padding bytes. For t = 24 that range is 12 to 20, so 11 and 21 are
  // refused.
  for (const Case& c : cases) {
    std::string plain(c.t, 'p');
    // Writes n little-endian into the first four plaintext bytes; the remaining bytes are filler.
    for (int i = 0; i < 4; ++i) plain[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(c.n) >> (8 * i));
    // The crafted plaintext is enciphered directly with the reference CBC from the same chaining
    // value, so the length field can hold values Encrypt would never produce.
    std::string sealed = qavtest::RefBlowfishCbc(key, plain, qavtest::RefChainingValue(), true);
    SmartPtr<ByteBuffer> opened = cipher.Decrypt(sealed.data(), static_cast<int>(sealed.size()));
    ASSERT_EQ(static_cast<bool>(opened), c.ok) << "t=" << c.t << " n=" << c.n;
    if (c.ok) {
      // The output is the n bytes after the length field.
      EXPECT_EQ(Bytes(opened), plain.substr(4, static_cast<size_t>(c.n)));
    }
  }
  // Empty, misaligned, negative and absent input.
  EXPECT_FALSE(cipher.Decrypt("", 0));
  EXPECT_FALSE(cipher.Decrypt("1234567", 7));
  EXPECT_FALSE(cipher.Decrypt("123456789", 9));
  EXPECT_FALSE(cipher.Decrypt("12345678", -8));
  EXPECT_FALSE(cipher.Decrypt(nullptr, 8));
  EXPECT_FALSE(Blowfish().Decrypt("12345678", 8));
  // Encrypt also refuses a negative length.
  EXPECT_FALSE(cipher.Encrypt("abc", -1));
}

TEST(BlowfishFraming, ChainingValueComesFromTheSetting) {
  std::string key = "iv-key";
  Blowfish defaultIv;
  ASSERT_TRUE(defaultIv.SetKey(key));
  // Overrides the chaining value with sixteen hex digits. A cipher created after this uses the new
  // value, while defaultIv keeps the one it had.
  platform::SetSettingOverride("QAV_BLOWFISH_IV", "0011223344556677");
  Blowfish custom;
  ASSERT_TRUE(custom.SetKey(key));
  Blowfish::Block expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  EXPECT_EQ(Blowfish::InitialChainingValue(), expected);
  EXPECT_EQ(Bytes(custom.Encrypt("data", 4)), qavtest::RefBlowfishEncrypt(key, "data"));
  EXPECT_NE(Bytes(custom.Encrypt("data", 4)), Bytes(defaultIv.Encrypt("data", 4)));
  platform::SetSettingOverride("QAV_BLOWFISH_IV", "not hex digits!!");
  Blowfish garbled;
  ASSERT_TRUE(garbled.SetKey(key));
  // A value that is not hex leaves the default chaining value in use.
  EXPECT_EQ(Bytes(garbled.Encrypt("data", 4)), Bytes(defaultIv.Encrypt("data", 4)));
  // Clearing the override keeps it from leaking into later tests.
  platform::ClearSettingOverride("QAV_BLOWFISH_IV");
}

}  // namespace
