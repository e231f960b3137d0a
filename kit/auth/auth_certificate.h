// Certificates: a user and that user's ElGamal public key, signed by a key
// of the auth servers' public-key block. Two layouts share one base.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "kit/auth/auth_base.h"

namespace QAVAPI {

class AuthCertificateBase : public AuthBase {
 public:
  using AuthBase::AuthBase;

  // Whether the certificate grants a user, community and minimum trust;
  // 0 for userId or community matches any.
  virtual bool CheckAccess(uint32_t userId, uint32_t community, uint16_t minTrust) const;

  uint32_t userId() const { return userId_; }
  const ElGamal& publicKey() const { return publicKey_; }

 protected:
  uint32_t userId_ = 0;
  ElGamal publicKey_;
};

// u32 userId, u32 community, u16 trust, u16 K, K bytes DER public key.
class AuthCertificate : public AuthCertificateBase {
 public:
  using AuthCertificateBase::AuthCertificateBase;

  bool CheckAccess(uint32_t userId, uint32_t community, uint16_t minTrust) const override;

  uint32_t community() const { return community_; }
  uint16_t trust() const { return trust_; }

 protected:
  bool UnpackFields(ReadBuffer& reader) override;

 private:
  uint32_t community_ = 0;
  uint16_t trust_ = 0;
};

// u16 section count, then sections {u16 type, u16 length, content}:
// 0 identity, 1 data block, 2 attribute; other types are skipped.
class Auth2Certificate : public AuthCertificateBase {
 public:
  using AuthCertificateBase::AuthCertificateBase;

  bool CheckAccess(uint32_t userId, uint32_t community, uint16_t minTrust) const override;

  const std::u16string& name() const { return name_; }
  const std::map<uint32_t, uint16_t>& communityTrusts() const { return communityTrusts_; }
  const std::map<std::u16string, std::u16string>& attributes() const { return attributes_; }
  const std::map<uint32_t, SmartPtr<ByteBuffer>>& dataBlocks() const { return dataBlocks_; }

 protected:
  bool UnpackFields(ReadBuffer& reader) override;

 private:
  bool UnpackIdentity(ReadBuffer& reader);

  std::u16string name_;
  std::map<uint32_t, uint16_t> communityTrusts_;
  std::map<std::u16string, std::u16string> attributes_;
  std::map<uint32_t, SmartPtr<ByteBuffer>> dataBlocks_;
};

}  // namespace QAVAPI
