/*
 * Tests the unpacking and checking of three auth blob kinds, AuthCertificate, Auth2Certificate and
 * AuthPubKeyBlock, built byte by byte by the qavtest helpers and signed with reference keys. Each
 * blob goes through UnpackAuthBlob, after which valid() tells whether it parsed. Verify or
 * VerifySignature then checks the signature against a kit ElGamal key made from the reference
 * key's DER form. Malformed cases, access checks and expiry against a test clock are driven from
 * tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/auth/auth_certificate.h"
#include "kit/auth/auth_clock.h"
#include "kit/auth/auth_pub_key_block.h"
#include "tests/crypto_support/blob_builder.h"
#include "tests/crypto_support/ref_random.h"
#include "tests/crypto_support/test_keys.h"

using namespace QAVAPI;
using qavtest::Auth2Section;
using qavtest::BlobHeader;
using qavtest::RefKey;
using qavtest::RefRandom;

namespace {

// Keys shared by the tests: the auth servers' signing keys and a user's.
struct Keys {
  // One seeded stream makes the keys the same on every run. The members draw from it in
  // declaration order, and signing later draws from it too.
  RefRandom random{77};
  RefKey server = qavtest::GenerateKey(1024, 160, random);
  RefKey otherServer = qavtest::GenerateKey(512, 160, random);
  RefKey user = qavtest::GenerateKey(512, 128, random);
};

// Built once on first use, so key generation is paid only once for all tests.
Keys& SharedKeys() {
  static Keys keys;
  return keys;
}

ElGamal KitPublic(const RefKey& key) {
  std::string der = qavtest::DerPublicKey(key);
  return ElGamal(der.data(), static_cast<int>(der.size()), false);
}

template <typename T>
SmartPtr<T> Blob(const std::string& bytes) {
  return UnpackAuthBlob<T>(bytes.data(), static_cast<unsigned>(bytes.size()));
}

const BlobHeader kHeader{3, 1000, 2000};

TEST(AuthCertificate, UnpacksAndVerifies) {
  Keys& k = SharedKeys();
  // CertificateBody takes the header, user id, community, trust and the user's key, as the reads
  // below confirm.
  std::string body = qavtest::CertificateBody(kHeader, 42, 7, 300, qavtest::DerPublicKey(k.user));
  std::string blob = qavtest::SignBlob(k.server, body, k.random);
  SmartPtr<AuthCertificate> cert = Blob<AuthCertificate>(blob);
  ASSERT_TRUE(cert->valid());
  EXPECT_EQ(cert->family(), 3);
  EXPECT_EQ(cert->issueTime(), 1000u);
  EXPECT_EQ(cert->expiryTime(), 2000u);
  EXPECT_EQ(cert->userId(), 42u);
  EXPECT_EQ(cert->community(), 7u);
  EXPECT_EQ(cert->trust(), 300);
  // The signature follows the signed body, so the signed length is the body's size while rawBytes
  // covers the whole blob.
  EXPECT_EQ(cert->signedLength(), body.size());
  EXPECT_TRUE(cert->publicKey().HasPublicKey());
  EXPECT_EQ(cert->rawBytes()->length(), blob.size());
  EXPECT_TRUE(cert->Verify(KitPublic(k.server)));
  EXPECT_FALSE(cert->Verify(KitPublic(k.otherServer)));
  // The certified key is the user's: what it enciphers the user reads.
  SmartPtr<ByteBuffer> sealed = cert->publicKey().Encrypt("secret", 6);
  EXPECT_EQ(*qavtest::RefDecrypt(k.user, std::string(reinterpret_cast<const char*>(sealed->data()), sealed->length())),
            "secret");
}

struct BlobCase {
  const char* what;
  std::string bytes;
  bool valid;
};

TEST(AuthCertificate, BrokenBlobs) {
  Keys& k = SharedKeys();
  std::string key = qavtest::DerPublicKey(k.user);
  std::string body = qavtest::CertificateBody(kHeader, 1, 2, 3, key);
  std::string cutKey = qavtest::CertificateBody(kHeader, 1, 2, 3, key.substr(0, key.size() - 1));
  std::string garbageKey = qavtest::CertificateBody(kHeader, 1, 2, 3, std::string(40, '\x02'));
  std::string longKeyLength = body;
  // Overwrites byte 20 of the body with 0xff, which the case below names as a key length past the
  // end.
  longKeyLength[20] = static_cast<char>(0xff);
  // Unpacking does not check the signature: any byte after the body counts as one, so "one
  // signature byte" is valid while the bare body is not. A 10-byte header alone is not enough.
  const BlobCase cases[] = {
      {"signed", qavtest::SignBlob(k.server, body, k.random), true},
      {"no signature byte", body, false},
      {"one signature byte", body + "x", true},
      {"shorter than the header", body.substr(0, 9), false},
      {"header only", body.substr(0, 10), false},
      {"cut inside the key", body.substr(0, body.size() - 5), false},
      {"key that does not import", cutKey + "sig", false},
      {"garbage key", garbageKey + "sig", false},
      {"key length past the end", longKeyLength + "sig", false},
      {"empty", "", false},
  };
  for (const BlobCase& c : cases) {
    SmartPtr<AuthCertificate> cert = Blob<AuthCertificate>(c.bytes);
    EXPECT_EQ(cert->valid(), c.valid) << c.what;
    // An invalid certificate counts as expired even with a zero margin and never verifies.
    if (!c.valid) {
      EXPECT_TRUE(cert->IsExpired(0)) << c.what;
      EXPECT_FALSE(cert->Verify(KitPublic(k.server))) << c.what;
    }
  }
  // With no bytes at all, Unpack leaves the certificate invalid with no raw bytes.
  SmartPtr<AuthCertificate> none = new AuthCertificate(nullptr, 0);
  none->Unpack();
  EXPECT_FALSE(none->valid());
  EXPECT_FALSE(none->rawBytes());
  EXPECT_FALSE(none->Verify(KitPublic(k.server)));
}

std::string Auth2(const std::vector<Auth2Section>& sections, Keys& k, bool sign = true) {
  std::string body = qavtest::Auth2CertificateBody(kHeader, sections);
  return sign ? qavtest::SignBlob(k.server, body, k.random) : body;
}

TEST(Auth2Certificate, SectionsAndTheirQuirks) {
  Keys& k = SharedKeys();
  std::string key = qavtest::DerPublicKey(k.user);
  // User id 42, the user's key, a name, and community-trust pairs in which community 3 appears
  // twice.
  Auth2Section identity{0, qavtest::IdentitySection(42, key, u"Alice", {{3, 5}, {9, 1}, {3, 7}})};
  Auth2Section data{1, qavtest::DataSection(77, "payload")};
  Auth2Section attrA{2, qavtest::AttributeSection(u"lang", u"en")};
  Auth2Section attrB{2, qavtest::AttributeSection(u"lang", u"de")};
  Auth2Section unknown{9, "abcd"};

  // The unknown type 9 is skipped between the two attribute sections without ending the parse.
  SmartPtr<Auth2Certificate> cert = Blob<Auth2Certificate>(Auth2({identity, data, attrA, unknown, attrB}, k));
  ASSERT_TRUE(cert->valid());
  EXPECT_TRUE(cert->Verify(KitPublic(k.server)));
  EXPECT_EQ(cert->userId(), 42u);
  EXPECT_EQ(cert->name(), u"Alice");
  EXPECT_TRUE(cert->publicKey().HasPublicKey());
  EXPECT_EQ(cert->communityTrusts().at(3), 7) << "a repeated community keeps the last trust";
  EXPECT_EQ(cert->communityTrusts().at(9), 1);
  EXPECT_EQ(cert->attributes().at(u"lang"), u"de") << "a repeated attribute keeps the last value";
  ASSERT_EQ(cert->dataBlocks().count(77), 1u);
  SmartPtr<ByteBuffer> block = cert->dataBlocks().at(77);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->data()), block->length()), "payload");

  // A known section with room to spare is read, the rest skipped.
  Auth2Section roomy{2, qavtest::AttributeSection(u"a", u"b") + "pad", -1};
  Auth2Section overlong = identity;
  // Declaring one byte less than the identity content makes the content overrun its section.
  overlong.declaredLength = static_cast<int>(identity.content.size()) - 1;
  // Declares 40 bytes while holding 2, so the section runs past the blob; one byte is appended as
  // the signature.
  Auth2Section pastEnd{9, "ab", 40};
  Auth2Section hugeName{0, qavtest::IdentitySection(1, key, u"", {})};
  hugeName.content[4 + 2 + key.size() + 1] = static_cast<char>(0x80);  // unit count 0x8000
  Auth2Section hugeData{1, qavtest::DataSection(1, "x")};
  hugeData.content[5] = static_cast<char>(0x80);  // length 0x8001
  Auth2Section badKey{0, qavtest::IdentitySection(1, "\x30\x03\x02\x01\x05", u"n", {})};
  // Per the table, a parse error invalidates the blob, while unknown types and slack inside a
  // known section do not. An empty section list still needs its signature byte. The last case
  // keeps only the first 12 bytes, fewer than the sections counted.
  const BlobCase cases[] = {
      {"no sections", Auth2({}, k), true},
      {"no sections, no signature", Auth2({}, k, false), false},
      {"no identity: no keys", Auth2({data, attrA}, k), true},
      {"unknown section type 9", Auth2({unknown}, k), true},
      {"unread rest of a known section", Auth2({roomy}, k), true},
      {"content longer than its section", Auth2({overlong}, k), false},
      {"section past the end", Auth2({pastEnd}, k, false) + "s", false},
      {"name of 32768 units", Auth2({hugeName}, k), false},
      {"data block of 32769 bytes", Auth2({hugeData}, k), false},
      {"identity key that does not import", Auth2({badKey}, k), false},
      {"fewer sections than counted", Auth2({identity}, k, false).substr(0, 12), false},
  };
  for (const BlobCase& c : cases) EXPECT_EQ(Blob<Auth2Certificate>(c.bytes)->valid(), c.valid) << c.what;

  // Without an identity section, the user id stays 0 and there is no key.
  SmartPtr<Auth2Certificate> bare = Blob<Auth2Certificate>(Auth2({data}, k));
  EXPECT_EQ(bare->userId(), 0u);
  EXPECT_FALSE(bare->publicKey().HasPublicKey());
}

TEST(Auth2Certificate, SignedRangeBeyond65535BytesIsInvalid) {
  Keys& k = SharedKeys();
  std::string chunk(30000, 'z');
  // Two 30000-byte data blocks stay under 65535 signed bytes; a third pushes the range past it.
  std::vector<Auth2Section> two = {{1, qavtest::DataSection(1, chunk)}, {1, qavtest::DataSection(2, chunk)}};
  std::vector<Auth2Section> three = two;
  three.push_back({1, qavtest::DataSection(3, chunk)});
  SmartPtr<Auth2Certificate> fits = Blob<Auth2Certificate>(Auth2(two, k));
  EXPECT_TRUE(fits->valid());
  EXPECT_TRUE(fits->Verify(KitPublic(k.server)));
  // Left unsigned but given 20 trailing bytes as its signature, so the failure comes from the size
  // alone, since unpacking does not check the signature.
  std::string big = Auth2(three, k, false) + std::string(20, 's');
  ASSERT_GT(big.size(), 65535u);
  EXPECT_FALSE(Blob<Auth2Certificate>(big)->valid());
}

TEST(AuthCertificate, CheckAccess) {
  Keys& k = SharedKeys();
  std::string key = qavtest::DerPublicKey(k.user);
  SmartPtr<AuthCertificate> v1 =
      Blob<AuthCertificate>(qavtest::CertificateBody(kHeader, 7, 3, 5, key) + "s");
  SmartPtr<Auth2Certificate> v2 =
      Blob<Auth2Certificate>(Auth2({{0, qavtest::IdentitySection(7, key, u"n", {{3, 5}, {9, 1}})}}, k));
  SmartPtr<Auth2Certificate> v2empty = Blob<Auth2Certificate>(Auth2({{0, qavtest::IdentitySection(7, key, u"n", {})}}, k));
  ASSERT_TRUE(v1->valid() && v2->valid() && v2empty->valid());
  // Each row holds the user, community and trust asked for, then the expected answer for each
  // certificate. v1 certifies user 7, community 3, trust 5. v2 certifies user 7 with trust 5 in
  // community 3 and trust 1 in community 9. v2empty lists no community.
  struct Case {
    uint32_t user, community;
    uint16_t trust;
    bool v1, v2, v2empty;
  } cases[] = {
      {0, 0, 0, true, true, false},   {7, 0, 5, true, true, false},   {8, 0, 0, false, false, false},
      {0, 3, 5, true, true, false},   {0, 3, 6, false, false, false}, {0, 4, 0, false, false, false},
      {0, 0, 6, false, false, false}, {0, 9, 1, false, true, false},  {0, 9, 2, false, false, false},
      {7, 3, 0, true, true, false},
  };
  // Row {0, 3, 6} fails because 6 exceeds the trust of 5, and {8, 0, 0} fails on the user. Row {0,
  // 9, 1} passes only v2, whose list holds community 9. v2empty refuses every row, even all zeros.
  for (const Case& c : cases) {
    EXPECT_EQ(v1->CheckAccess(c.user, c.community, c.trust), c.v1) << c.user << "," << c.community << "," << c.trust;
    EXPECT_EQ(v2->CheckAccess(c.user, c.community, c.trust), c.v2) << c.user << "," << c.community << "," << c.trust;
    EXPECT_EQ(v2empty->CheckAccess(c.user, c.community, c.trust), c.v2empty);
  }
  // Twelve zero bytes form a valid base blob, yet the base grants no access.
  SmartPtr<AuthCertificateBase> base = Blob<AuthCertificateBase>(std::string(12, '\0'));
  EXPECT_TRUE(base->valid());
  EXPECT_FALSE(base->CheckAccess(0, 0, 0));
}

TEST(AuthBase, IsExpiredAtItsBoundary) {
  std::string bytes = qavtest::CertificateBody({1, 900, 1010}, 1, 1, 1, qavtest::DerPublicKey(SharedKeys().user)) + "s";
  SmartPtr<AuthCertificate> cert = Blob<AuthCertificate>(bytes);
  ASSERT_TRUE(cert->valid());
  // With the clock at 1000 and expiry at 1010, margins of 9 and 10 show that the certificate
  // counts as expired once the clock plus the margin reaches the expiry.
  SetAuthTimeForTest(1000);
  EXPECT_FALSE(cert->IsExpired(9));
  EXPECT_TRUE(cert->IsExpired(10));
  EXPECT_TRUE(cert->IsExpired(11));
  EXPECT_FALSE(cert->IsExpired(-100));
  SetAuthTimeForTest(1010);
  // At 1010 a zero margin is already expired, while a margin of -1 moves the check back to 1009.
  EXPECT_TRUE(cert->IsExpired(0));
  EXPECT_FALSE(cert->IsExpired(-1));
  // Times compare as signed 32-bit values.
  std::string past = qavtest::CertificateBody({1, 0, 0x80000000u}, 1, 1, 1, qavtest::DerPublicKey(SharedKeys().user)) + "s";
  // Read as signed, 0x80000000 is negative, so this expiry lies in the past at 1010.
  EXPECT_TRUE(Blob<AuthCertificate>(past)->IsExpired(0));
  SetAuthTimeForTest(INT32_MAX);
  std::string last = qavtest::CertificateBody({1, 0, 0x7FFFFFFFu}, 1, 1, 1, qavtest::DerPublicKey(SharedKeys().user)) + "s";
  EXPECT_FALSE(Blob<AuthCertificate>(last)->IsExpired(-1));
  // INT32_MAX plus a margin of 1 would overflow a 32-bit sum, yet the certificate must still count
  // as expired.
  EXPECT_TRUE(Blob<AuthCertificate>(last)->IsExpired(1)) << "no wrap-around past 2038";
  ClearAuthTimeForTest();
}

TEST(AuthPubKeyBlock, UnpacksVerifiesAndChecksCertificates) {
  Keys& k = SharedKeys();
  const RefKey& verifier = qavtest::ServiceKey();
  std::vector<std::string> keys = {qavtest::DerPublicKey(k.otherServer), qavtest::DerPublicKey(k.server)};
  // The block lists otherServer's key and then server's key. It is signed by the separate service
  // key, which alone verifies it.
  std::string blob = qavtest::SignBlob(verifier, qavtest::PubKeyBlockBody(kHeader, 12, keys), k.random);
  SmartPtr<AuthPubKeyBlock> block = Blob<AuthPubKeyBlock>(blob);
  ASSERT_TRUE(block->valid());
  EXPECT_EQ(block->blockId(), 12);
  EXPECT_EQ(block->keys().size(), 2u);
  EXPECT_TRUE(block->VerifySignature(KitPublic(verifier)));
  EXPECT_FALSE(block->VerifySignature(KitPublic(k.server)));

  std::string userKey = qavtest::DerPublicKey(k.user);
  SmartPtr<AuthCertificate> bySecondKey =
      Blob<AuthCertificate>(qavtest::SignBlob(k.server, qavtest::CertificateBody(kHeader, 1, 1, 1, userKey), k.random));
  RefKey stranger = qavtest::GenerateKey(512, 160, k.random);
  SmartPtr<AuthCertificate> byStranger =
      Blob<AuthCertificate>(qavtest::SignBlob(stranger, qavtest::CertificateBody(kHeader, 1, 1, 1, userKey), k.random));
  SmartPtr<AuthCertificate> broken = Blob<AuthCertificate>(qavtest::CertificateBody(kHeader, 1, 1, 1, userKey));
  // A certificate signed by any listed key passes, here by the second. One signed by an unlisted
  // key fails, and so does an unsigned body.
  EXPECT_TRUE(block->VerifyCertificate(*bySecondKey));
  EXPECT_FALSE(block->VerifyCertificate(*byStranger));
  EXPECT_FALSE(block->VerifyCertificate(*broken));

  std::string tampered = blob;
  // Flipping a bit at offset 11 leaves the block parsing but breaks its signature.
  tampered[11] ^= 1;
  SmartPtr<AuthPubKeyBlock> bad = Blob<AuthPubKeyBlock>(tampered);
  EXPECT_TRUE(bad->valid());
  EXPECT_FALSE(bad->VerifySignature(KitPublic(verifier)));

  // None of these may verify or vouch for a certificate. An empty key list is invalid even when
  // correctly signed.
  const BlobCase cases[] = {
      {"key count 0, correctly signed", qavtest::SignBlob(verifier, qavtest::PubKeyBlockBody(kHeader, 1, {}), k.random),
       false},
      {"a key that does not import",
       qavtest::SignBlob(verifier, qavtest::PubKeyBlockBody(kHeader, 1, {keys[0], std::string("\x30\x00", 2)}), k.random), false},
      {"fewer keys than counted", qavtest::PubKeyBlockBody(kHeader, 1, keys).substr(0, 20), false},
      {"no signature byte", qavtest::PubKeyBlockBody(kHeader, 1, keys), false},
  };
  for (const BlobCase& c : cases) {
    SmartPtr<AuthPubKeyBlock> b = Blob<AuthPubKeyBlock>(c.bytes);
    EXPECT_EQ(b->valid(), c.valid) << c.what;
    EXPECT_FALSE(b->VerifySignature(KitPublic(verifier))) << c.what;
    EXPECT_FALSE(b->VerifyCertificate(*bySecondKey)) << c.what;
  }
}

}  // namespace
