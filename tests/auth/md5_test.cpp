/*
 * Tests MD5Digest against fixed digests and against a reference MD5 over random data, both whole
 * and fed in pieces. Also checks that Final leaves the object ready for a new message. For
 * MD5Random, it checks the exact stream produced from an injected seed, that successive fills
 * continue one stream, and that generators made one after another start from different seeds.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/auth/md5_digest.h"
#include "kit/auth/md5_random.h"
#include "tests/crypto_support/ref_md5.h"
#include "tests/crypto_support/ref_random.h"

using QAVAPI::MD5Digest;
using QAVAPI::MD5Random;

namespace {

// Each byte becomes two lowercase hex digits, high nibble first: 0xab gives "ab".
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Digest(const std::string& data) {
  MD5Digest md5;
  std::string out;
  md5.Digest(data, out);
  return out;
}

TEST(MD5Digest, Rfc1321Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, expected] : vectors) EXPECT_EQ(Hex(Digest(input)), expected) << input;
}

TEST(MD5Digest, RandomInputsAndSplitUpdatesMatchOpenSsl) {
  qavtest::RefRandom random(5);
  // Lengths 55, 56 and 57 straddle the padding boundary. 55 bytes plus the 0x80 byte and the
  // 8-byte length fill exactly one 64-byte block, while 56 bytes spill into a second block.
  for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u, 4096u, 10007u}) {
    std::string data = random.Bytes(length);
    std::string expected = qavtest::RefMd5(data);
    EXPECT_EQ(Digest(data), expected) << length;
    // The same input in pieces that straddle the 64-byte blocks.
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 100u}) {
      MD5Digest md5;
      // The last piece is cut to what remains, e.g. length 65 in pieces of 64 ends with a single
      // byte.
      for (size_t at = 0; at < length; at += piece) md5.Update(data.data() + at, std::min(piece, length - at));
      std::string out;
      md5.Final(out);
      EXPECT_EQ(out, expected) << length << " in pieces of " << piece;
    }
  }
}

TEST(MD5Digest, FinalResetsForTheNextMessage) {
  MD5Digest md5;
  md5.Update(std::string("abc"));
  std::string first, second;
  md5.Final(first);
  // A second Final with no Update in between gives the digest of empty input.
  md5.Final(second);
  EXPECT_EQ(Hex(first), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Hex(second), "d41d8cd98f00b204e9800998ecf8427e");
}

// Little-endian 64-bit encoding: 1 becomes 0x01 followed by seven zero bytes.
std::string LE64(uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

TEST(MD5Random, InjectedSeedGivesTheDocumentedStream) {
  std::string seed = qavtest::RefMd5("a seed");
  std::string expected;
  // Block i of the stream is MD5(seed || LE64(i)), 16 bytes each. Five blocks give 80 bytes,
  // enough for the 75 read, so the fill stops 11 bytes into the fifth block.
  for (uint64_t i = 0; i < 5; ++i) expected += qavtest::RefMd5(seed + LE64(i));
  MD5Random random(seed);
  std::string stream(75, '\0');
  EXPECT_EQ(random.Fill(stream), 75);
  EXPECT_EQ(stream, expected.substr(0, 75));
}

TEST(MD5Random, FillsContinueWhereTheLastEnded) {
  std::string seed(16, 'x');
  MD5Random split(seed), whole(seed);
  std::string a(10, '\0'), b(10, '\0'), c(20, '\0');
  split.Fill(a);
  split.Fill(b);
  whole.Fill(c);
  EXPECT_EQ(a + b, c);
  std::string empty;
  EXPECT_EQ(split.Fill(empty), 0);
  // A null pointer with a negative or zero length writes nothing and returns 0.
  EXPECT_EQ(split.Fill(nullptr, -3), 0);
  EXPECT_EQ(split.Fill(nullptr, 0), 0);
}

TEST(MD5Random, GeneratorsMadeInTurnDiffer) {
  MD5Random first, second;
  EXPECT_EQ(first.SeedForTest().size(), 16u);
  // Seeds are 16 bytes, and two generators built in succession must not share one.
  EXPECT_NE(first.SeedForTest(), second.SeedForTest());
  std::string a(32, '\0'), b(32, '\0');
  first.Fill(a);
  second.Fill(b);
  EXPECT_NE(a, b);
}

}  // namespace
