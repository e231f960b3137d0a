/*
 * Serializes the unsigned bodies of certificates, sectioned certificates and public-key blocks as
 * little-endian byte strings, then appends a signature to make the signed blob. BlobWriter
 * accumulates bytes in one string, and each of its methods returns the writer so fields chain in
 * wire order. The certificate, sectioned-certificate and key-block builders start from the shared
 * ten-byte header (family, issue time, expiry time) and return a copy of the writer's bytes.
 * SignBlob signs exactly the body it is given.
 */
#include "tests/crypto_support/blob_builder.h"

namespace qavtest {

BlobWriter& BlobWriter::U8(uint8_t v) {
  bytes_.push_back(static_cast<char>(v));
  return *this;
}

// Low byte first, so 0x1234 is written as 34 12.
BlobWriter& BlobWriter::U16(uint16_t v) {
  bytes_.push_back(static_cast<char>(v & 0xff));
  bytes_.push_back(static_cast<char>(v >> 8));
  return *this;
}

BlobWriter& BlobWriter::U32(uint32_t v) {
  // Byte i holds bits 8i to 8i+7, so 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>(v >> (8 * i)));
  return *this;
}

BlobWriter& BlobWriter::Raw(const std::string& bytes) {
  bytes_ += bytes;
  return *this;
}

BlobWriter& BlobWriter::WString(const std::u16string& text) {
  // The count is of UTF-16 units, not bytes, and is cast to 16 bits.
  U16(static_cast<uint16_t>(text.size()));
  for (char16_t unit : text) U16(static_cast<uint16_t>(unit));
  return *this;
}

namespace {

BlobWriter Header(const BlobHeader& header) {
  BlobWriter w;
  w.U16(header.family).U32(header.issueTime).U32(header.expiryTime);
  return w;
}

}  // namespace

std::string CertificateBody(const BlobHeader& header, uint32_t userId, uint32_t community, uint16_t trust,
                            const std::string& publicKeyDer) {
  BlobWriter w = Header(header);
  w.U32(userId).U32(community).U16(trust).U16(static_cast<uint16_t>(publicKeyDer.size())).Raw(publicKeyDer);
  return w.Bytes();
}

std::string IdentitySection(uint32_t userId, const std::string& publicKeyDer, const std::u16string& name,
                            const std::vector<std::pair<uint32_t, uint16_t>>& communityTrusts) {
  BlobWriter w;
  w.U32(userId).U16(static_cast<uint16_t>(publicKeyDer.size())).Raw(publicKeyDer).WString(name);
  // The pair count is a single byte, so more than 255 pairs wrap.
  w.U8(static_cast<uint8_t>(communityTrusts.size()));
  for (const auto& [community, trust] : communityTrusts) w.U32(community).U16(trust);
  return w.Bytes();
}

std::string DataSection(uint32_t dataId, const std::string& data) {
  BlobWriter w;
  w.U32(dataId).U16(static_cast<uint16_t>(data.size())).Raw(data);
  return w.Bytes();
}

std::string AttributeSection(const std::u16string& name, const std::u16string& value) {
  BlobWriter w;
  w.WString(name).WString(value);
  return w.Bytes();
}

std::string Auth2CertificateBody(const BlobHeader& header, const std::vector<Auth2Section>& sections) {
  BlobWriter w = Header(header);
  w.U16(static_cast<uint16_t>(sections.size()));
  for (const Auth2Section& section : sections) {
    // A non-negative declaredLength replaces the true size, so tests can write a length that
    // disagrees with the content: 5 content bytes with declaredLength 9 write a length of 9
    // followed by only those 5 bytes.
    uint16_t length = section.declaredLength >= 0 ? static_cast<uint16_t>(section.declaredLength)
                                                  : static_cast<uint16_t>(section.content.size());
    w.U16(section.type).U16(length).Raw(section.content);
  }
  return w.Bytes();
}

std::string PubKeyBlockBody(const BlobHeader& header, uint16_t blockId, const std::vector<std::string>& keysDer) {
  BlobWriter w = Header(header);
  w.U16(blockId).U16(static_cast<uint16_t>(keysDer.size()));
  for (const std::string& key : keysDer) w.U16(static_cast<uint16_t>(key.size())).Raw(key);
  return w.Bytes();
}

std::string SignBlob(const RefKey& signer, const std::string& body, RefRandom& random) {
  // The signature follows the body with no separator or length, so a reader splits it off by the
  // signer's signature size.
  return body + RefSign(signer, body, random);
}

}  // namespace qavtest
