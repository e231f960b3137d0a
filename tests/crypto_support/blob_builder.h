// Builds the service's signed blobs (certificates, public-key blocks) with
// its own little-endian writer, as the auth servers would issue them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/crypto_support/ref_elgamal.h"

namespace qavtest {

class BlobWriter {
 public:
  BlobWriter& U8(uint8_t v);
  BlobWriter& U16(uint16_t v);
  BlobWriter& U32(uint32_t v);
  BlobWriter& Raw(const std::string& bytes);
  // u16 unit count, then the UTF-16 units.
  BlobWriter& WString(const std::u16string& text);
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

struct BlobHeader {
  uint16_t family = 1;
  uint32_t issueTime = 0;
  uint32_t expiryTime = 0;
};

// The unsigned part of each kind of blob.
std::string CertificateBody(const BlobHeader& header, uint32_t userId, uint32_t community, uint16_t trust,
                            const std::string& publicKeyDer);

struct Auth2Section {
  uint16_t type = 0;
  std::string content;
  // Set to declare a length other than the content's.
  int declaredLength = -1;
};
std::string IdentitySection(uint32_t userId, const std::string& publicKeyDer, const std::u16string& name,
                            const std::vector<std::pair<uint32_t, uint16_t>>& communityTrusts);
std::string DataSection(uint32_t dataId, const std::string& data);
std::string AttributeSection(const std::u16string& name, const std::u16string& value);
std::string Auth2CertificateBody(const BlobHeader& header, const std::vector<Auth2Section>& sections);

std::string PubKeyBlockBody(const BlobHeader& header, uint16_t blockId, const std::vector<std::string>& keysDer);

// body followed by the signer's signature over it.
std::string SignBlob(const RefKey& signer, const std::string& body, RefRandom& random);

}  // namespace qavtest
