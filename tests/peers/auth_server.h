// An emulated auth server (service 12, 4-byte framing) on loopback: hands
// out its signed key block (1 -> 2), opens login and account-creation
// requests with its block key (3), checks them against its accounts, can
// challenge (4 -> 5), and issues signed certificates and the user's private
// key (6). Every message is decoded with the peer's own reader and recorded;
// a script makes it misbehave.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/auth_keys.h"
#include "tests/peers/framed_server.h"

namespace peers {

enum class AuthFault {
  kNone,
  kRogueBlock,             // reply 2 with a block signed by the rogue key
  kStatusFailure,          // reply 6 with status -1
  kWrongEcho,              // the session-key echo of reply 6 is wrong
  kNoEcho,                 // reply 6 without the session-key echo
  kOneCertificate,         // reply 6 with the AuthCertificate only
  kNoCertificate,          // reply 6 with no certificate at all
  kNoPrivateKey,           // reply 6 without the user's private key
  kShortChallenge,         // reply 4 whose plaintext holds 8 bytes
  kUndecryptableChallenge, // reply 4 that is not a cipher text
  kWrongHeader,            // every reply under service 13
  kSilence,                // read requests, never answer
  kSilentLogin,            // answer the key block, never the login
};

struct AuthScript {
  AuthFault fault = AuthFault::kNone;
  // Reply 4 challenges before reply 6.
  int challenges = 0;
  // Certificate lifetime and the server clock's offset from the local one.
  uint32_t certificateLifetime = 3600;
  int32_t clockOffset = 0;
  // Reply 6 carries a new key block (item 3) before the certificates.
  bool sendBlock = false;
  // Seconds a key block the server hands out stays valid.
  uint32_t blockLifetime = 86400;
};

// A message 3 as the server opened it.
struct LoginRecord {
  uint16_t blockId = 0;
  std::string sealedKey;   // the ElGamal cipher text of the session key
  std::string sessionKey;  // what it opened to
  std::string plaintext;   // the whole login plaintext
  bool decoded = false;
  std::string keyPrefix;   // the plaintext's first two bytes
  uint16_t innerBlockId = 0;
  uint32_t kind = 0;
  std::u16string user, password, newPassword;
  uint8_t loginDataFlag = 0xFF;
  std::vector<std::u16string> communities;
  uint16_t itemCount = 0;
  std::vector<std::string> storedKeys;  // item 6
};

class AuthServer {
 public:
  static constexpr uint32_t kUserId = 4242;

  explicit AuthServer(const AuthKeySet& keys = TestAuthKeys());
  ~AuthServer();

  uint16_t Port() const { return server_.Port(); }
  std::string Address() const { return server_.Address(); }
  int Connections() const { return server_.Accepted(); }
  void Stop() { server_.Stop(); }

  void AddAccount(const std::u16string& user, const std::u16string& password);
  bool HasAccount(const std::u16string& user);
  void SetScript(const AuthScript& script);

  // Message types in the order they arrived, with their bodies.
  std::vector<uint16_t> MessageTypes();
  std::vector<Bytes> Messages();
  std::vector<LoginRecord> Logins();
  std::vector<std::string> ChallengesSent();
  std::vector<std::string> ChallengeAnswers();  // decrypted hash lists
  void ClearRecords();

 private:
  struct Connection {
    std::string sessionKey;
    int challengesLeft = 0;
    std::u16string user;
    int16_t status = 0;  // the verdict, sent after the challenges
  };

  bool Handle(FramedConnection& connection, const Bytes& body);
  Bytes Header(uint16_t type) const;
  Bytes KeyBlockReply();
  Bytes LoginReply(Connection& state, int16_t status);
  Bytes ChallengeReply(Connection& state);
  void DecodeLogin(const Bytes& body, LoginRecord& login);
  int16_t CheckAccount(const LoginRecord& login);

  AuthIssuer issuer_;
  std::mutex mutex_;
  AuthScript script_;
  std::map<std::u16string, std::u16string> accounts_;
  std::vector<uint16_t> types_;
  std::vector<Bytes> messages_;
  std::vector<LoginRecord> logins_;
  std::vector<std::string> challenges_;
  std::vector<std::string> answers_;
  FramedServer server_;
};

}  // namespace peers
