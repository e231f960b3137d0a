/*
 * Builds the emulated auth world's keys and signed blobs with the reference crypto. TestAuthKeys
 * makes one AuthKeySet for each key size and keeps it for the whole process behind a static mutex.
 * AuthIssuer then signs key blocks and certificates and seals data with those keys. All its calls
 * share one seeded RefRandom, which its own mutex guards so that connection threads can call it at
 * the same time.
 */
#include "tests/peers/auth_keys.h"

#include <ctime>
#include <map>
#include <memory>

#include "tests/crypto_support/blob_builder.h"
#include "tests/crypto_support/test_keys.h"

namespace peers {

const AuthKeySet& TestAuthKeys(unsigned bits) {
  static std::mutex mutex;
  static std::map<unsigned, std::unique_ptr<AuthKeySet>> sets;
  std::lock_guard<std::mutex> guard(mutex);
  // operator[] inserts an empty pointer for a new size, and the check below fills it; sets are
  // never erased, so the references handed out stay valid.
  std::unique_ptr<AuthKeySet>& set = sets[bits];
  if (!set) {
    set = std::make_unique<AuthKeySet>();
    // The seed depends only on bits and the four keys are drawn in a fixed order, so every run
    // gets the same keys for a given size.
    qavtest::RefRandom random(0x5EED0000u + bits);
    set->verifier = qavtest::ServiceKey();
    set->block = qavtest::GenerateKey(bits, 160, random);
    set->rogue = qavtest::GenerateKey(bits, 160, random);
    set->user = qavtest::GenerateKey(bits, 160, random);
    set->server = qavtest::GenerateKey(bits, 160, random);
  }
  return *set;
}

uint32_t ServerNow() { return static_cast<uint32_t>(std::time(nullptr)); }

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string FromBytes(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string AuthIssuer::Block(const qavtest::RefKey& signer, uint32_t issue, uint32_t expiry) {
  qavtest::BlobHeader header{1, issue, expiry};
  std::string body = qavtest::PubKeyBlockBody(header, keys_.blockId, {qavtest::DerPublicKey(keys_.block)});
  // Only the signing draws from random_, so the body is built before the lock is taken.
  std::lock_guard<std::mutex> guard(mutex_);
  return qavtest::SignBlob(signer, body, random_);
}

std::string AuthIssuer::Certificate(const qavtest::RefKey& signer, const qavtest::RefKey& subject, uint32_t userId,
                                    uint32_t issue, uint32_t expiry) {
  qavtest::BlobHeader header{1, issue, expiry};
  std::string body = qavtest::CertificateBody(header, userId, 1, 100, qavtest::DerPublicKey(subject));
  std::lock_guard<std::mutex> guard(mutex_);
  return qavtest::SignBlob(signer, body, random_);
}

std::string AuthIssuer::Certificate2(const qavtest::RefKey& signer, const qavtest::RefKey& subject, uint32_t userId,
                                     const std::u16string& name, uint32_t issue, uint32_t expiry) {
  qavtest::BlobHeader header{1, issue, expiry};
  qavtest::Auth2Section identity;
  identity.type = 0;
  identity.content = qavtest::IdentitySection(userId, qavtest::DerPublicKey(subject), name, {{1, 100}});
  std::string body = qavtest::Auth2CertificateBody(header, {identity});
  std::lock_guard<std::mutex> guard(mutex_);
  return qavtest::SignBlob(signer, body, random_);
}

std::string AuthIssuer::Encrypt(const qavtest::RefKey& key, const std::string& data) {
  std::lock_guard<std::mutex> guard(mutex_);
  return qavtest::RefEncrypt(key, data, random_);
}

std::string AuthIssuer::RandomBytes(size_t n) {
  std::lock_guard<std::mutex> guard(mutex_);
  return random_.Bytes(n);
}

}  // namespace peers
