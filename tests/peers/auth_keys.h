// The keys and signed blobs of the emulated auth world, made with the
// independent reference crypto: the service key (the kit's verifier key)
// signs key blocks; the block key opens logins and signs certificates; a
// rogue key is trusted by nobody; users and the authenticated server get
// key pairs of their own.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "tests/crypto_support/ref_elgamal.h"
#include "tests/crypto_support/ref_random.h"
#include "tests/peers/peer_wire.h"

namespace peers {

struct AuthKeySet {
  qavtest::RefKey verifier;
  qavtest::RefKey block;
  qavtest::RefKey rogue;
  qavtest::RefKey user;
  qavtest::RefKey server;
  uint16_t blockId = 7;
};

// Generated once per process and size (the verifier is always the
// service's 2048-bit key).
const AuthKeySet& TestAuthKeys(unsigned bits = 1024);

// Seconds since 1970 on the emulated servers' clock.
uint32_t ServerNow();

Bytes ToBytes(const std::string& s);
std::string FromBytes(const Bytes& b);

// Thread-safe signing and sealing for the servers' connection threads.
class AuthIssuer {
 public:
  AuthIssuer(const AuthKeySet& keys, uint64_t seed) : keys_(keys), random_(seed) {}

  const AuthKeySet& Keys() const { return keys_; }
  // The block of the auth servers' key, signed by signer.
  std::string Block(const qavtest::RefKey& signer, uint32_t issue, uint32_t expiry);
  std::string Certificate(const qavtest::RefKey& signer, const qavtest::RefKey& subject, uint32_t userId,
                          uint32_t issue, uint32_t expiry);
  std::string Certificate2(const qavtest::RefKey& signer, const qavtest::RefKey& subject, uint32_t userId,
                           const std::u16string& name, uint32_t issue, uint32_t expiry);
  std::string Encrypt(const qavtest::RefKey& key, const std::string& data);
  std::string RandomBytes(size_t n);

 private:
  const AuthKeySet& keys_;
  std::mutex mutex_;
  qavtest::RefRandom random_;
};

}  // namespace peers
