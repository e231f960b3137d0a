// The login and account-creation exchange with the auth servers (service
// 12, unauthenticated): fetch the servers' key block when none is held (1
// -> 2), send the credentials under a fresh session key sealed with the
// block's key (3), answer challenges (4 -> 5), and take the certificates,
// the private key and the clock offset from the login reply (6).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kit/auth/auth_context.h"
#include "kit/auth/auth_peer_data.h"
#include "kit/auth/blowfish.h"
#include "kit/server_request_op.h"

namespace QAVAPI {

class ReadBuffer;

class GetCertOp : public ServerRequestOp {
 public:
  static constexpr uint16_t kService = 12;
  enum MessageType : uint16_t {
    kKeyBlockRequest = 1,
    kKeyBlockReply = 2,
    kLoginRequest = 3,
    kChallenge = 4,
    kChallengeAnswer = 5,
    kLoginReply = 6,
  };
  enum RequestKind : uint32_t { kLogin = 14, kCreateAccount = 15 };
  enum State { kReady = 1, kLoginSent = 2 };
  static constexpr int kSessionKeyLength = 8;
  static constexpr size_t kChallengeLength = 16;

  explicit GetCertOp(AuthContext* context);
  ~GetCertOp() override;

  void SetCreateAccount(bool create) { createAccount_ = create; }
  void SetNewPassword(const std::u16string& password) { newPassword_ = password; }
  // The login's result; null until it succeeded.
  SmartPtr<AuthPeerData> Result() const { return result_; }
  SmartPtr<AuthPubKeyBlock> Block() const { return block_; }

  // Fuzzing and tests: judge replies as if message 1 (state 1) or 3
  // (state 2) went out under this session key and block.
  void PrimeForTest(int state, const std::string& sessionKey, SmartPtr<AuthPubKeyBlock> block);
  // The same with a cipher already keyed, which spares the key schedule.
  void PrimeForTest(int state, const Blowfish& sessionCipher, SmartPtr<AuthPubKeyBlock> block);

  KitStatus GetRequest() override;
  KitStatus CheckResponse() override;
  void Reset() override;

 protected:
  void Execute() override;

 private:
  SmartPtr<ByteBuffer> BuildLoginRequest(KitStatus& status);
  SmartPtr<ByteBuffer> BuildChallengeAnswer();
  KitStatus CheckKeyBlockReply(ReadBuffer& in);
  KitStatus CheckChallenge(ReadBuffer& in);
  KitStatus CheckLoginReply(ReadBuffer& in);

  SmartPtr<AuthContext> context_;
  Blowfish sessionCipher_;
  SmartPtr<AuthPubKeyBlock> block_;
  SmartPtr<AuthPeerData> result_;
  std::string challenge_;
  std::u16string newPassword_;
  bool createAccount_ = false;
  int state_ = kReady;
};

}  // namespace QAVAPI
