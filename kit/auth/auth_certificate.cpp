/*
 * Reads the two certificate layouts and answers access checks against what they hold. Each
 * UnpackFields reads the shared header first, then its own fields; a ReadBufferException from any
 * read is caught by AuthBase::Unpack, which then leaves the blob invalid. Auth2Certificate walks
 * length-prefixed sections and dispatches on their type, and both CheckAccess versions treat 0 for
 * user or community as matching any.
 */
#include "kit/auth/auth_certificate.h"

namespace QAVAPI {
namespace {

enum SectionType : uint16_t { kIdentitySection = 0, kDataSection = 1, kAttributeSection = 2 };

// A u16 length, then that many DER bytes handed to the key; false when the key rejects them.
bool ReadPublicKey(ReadBuffer& reader, ElGamal& key) {
  uint16_t length = reader.ReadShort();
  const unsigned char* der = reader.ReadBytes(length);
  return key.SetPublicKey(der, length);
}

}  // namespace

// The base grants nothing; only the two layouts can grant.
bool AuthCertificateBase::CheckAccess(uint32_t, uint32_t, uint16_t) const { return false; }

bool AuthCertificate::UnpackFields(ReadBuffer& reader) {
  if (!AuthCertificateBase::UnpackFields(reader)) return false;
  userId_ = reader.ReadLong();
  community_ = reader.ReadLong();
  trust_ = reader.ReadShort();
  return ReadPublicKey(reader, publicKey_);
}

bool AuthCertificate::CheckAccess(uint32_t userId, uint32_t community, uint16_t minTrust) const {
  if (userId != 0 && userId != userId_) return false;
  if (community != 0 && community != community_) return false;
  // For example, trust 5 passes minTrust 3 or 5 but fails 6.
  return trust_ >= minTrust;
}

bool Auth2Certificate::UnpackIdentity(ReadBuffer& reader) {
  userId_ = reader.ReadLong();
  if (!ReadPublicKey(reader, publicKey_)) return false;
  reader.ReadWString(name_, 2);
  uint8_t count = reader.ReadByte();
  // A community listed twice keeps the trust read last.
  for (uint8_t i = 0; i < count; ++i) {
    uint32_t community = reader.ReadLong();
    communityTrusts_[community] = reader.ReadShort();
  }
  return true;
}

bool Auth2Certificate::UnpackFields(ReadBuffer& reader) {
  if (!AuthCertificateBase::UnpackFields(reader)) return false;
  // Cleared so the maps hold only this unpack's sections, even on a blob unpacked again.
  communityTrusts_.clear();
  attributes_.clear();
  dataBlocks_.clear();
  uint16_t sections = reader.ReadShort();
  for (uint16_t i = 0; i < sections; ++i) {
    uint16_t type = reader.ReadShort();
    uint16_t length = reader.ReadShort();
    uint32_t start = reader.Position();
    switch (type) {
      case kIdentitySection:
        if (!UnpackIdentity(reader)) return false;
        break;
      case kDataSection: {
        uint32_t id = reader.ReadLong();
        // A repeated id replaces the earlier block.
        dataBlocks_[id] = reader.ReadByteBuffer(2);
        break;
      }
      case kAttributeSection: {
        std::u16string name, value;
        reader.ReadWString(name, 2);
        reader.ReadWString(value, 2);
        attributes_[name] = value;
        break;
      }
      default:
        break;
    }
    // Content that ran past the declared length makes the blob invalid.
    uint32_t end = start + length;
    if (reader.Position() > end) return false;
    // Skips content the case left unread: start 40, length 10, position 46 skips 4 bytes. An
    // unknown type reads nothing, so all of its content is skipped.
    reader.ReadBytes(end - reader.Position());
  }
  return true;
}

bool Auth2Certificate::CheckAccess(uint32_t userId, uint32_t community, uint16_t minTrust) const {
  if (userId != 0 && userId != userId_) return false;
  if (community != 0) {
    auto it = communityTrusts_.find(community);
    return it != communityTrusts_.end() && it->second >= minTrust;
  }
  // With community 0, any one community meeting minTrust is enough; no communities means no
  // access.
  for (const auto& entry : communityTrusts_) {
    if (entry.second >= minTrust) return true;
  }
  return false;
}

}  // namespace QAVAPI
