// The client's side of the four-message peer authentication on service 203:
// sends its certificate (50), proves its key by returning the server's
// secret B with its own secret A (51 -> 52), and checks that the server
// returned A (53). B becomes the session key.
#pragma once
#include <cstdint>

#include "kit/auth/auth_peer_data.h"
#include "kit/auth/blowfish.h"
#include "kit/byte_buffer.h"
#include "kit/ref_count.h"
#include "kit/status.h"

namespace QAVAPI {

class AuthCertificateBase;
class AuthSession;
class ReadBuffer;

class PeerAuthClient {
 public:
  static constexpr uint32_t kService = 203;
  enum MessageType : uint32_t { kHello = 50, kChallenge1 = 51, kChallenge2 = 52, kComplete = 53 };
  enum State { kIdle = 0, kHelloSent = 1, kChallenge2Sent = 2, kDone = 3 };

  PeerAuthClient();
  ~PeerAuthClient();
  PeerAuthClient(const PeerAuthClient&) = delete;
  PeerAuthClient& operator=(const PeerAuthClient&) = delete;

  // Message 50 with the connection's length prefix, or null when it could
  // not be built.
  SmartPtr<ByteBuffer> Start(SmartPtr<AuthPeerData> peerData, int authType, uint8_t lengthFieldSize);
  // One received message without its prefix. 0 with out set: send out and
  // wait for the next; 0 with out null: complete; else the failure.
  KitStatus HandleMessage(const void* bytes, uint32_t length, SmartPtr<ByteBuffer>& out);
  void Reset() { state_ = kIdle; }

  void SetPreferAuth2(bool prefer) { preferAuth2_ = prefer; }
  bool PreferAuth2() const { return preferAuth2_; }
  int State() const { return state_; }
  int AuthType() const { return authType_; }
  SmartPtr<AuthSession> Session() const;
  SmartPtr<AuthCertificateBase> ServerCertificate() const;

 private:
  KitStatus Challenge1(ReadBuffer& in, SmartPtr<ByteBuffer>& out);
  KitStatus Complete(ReadBuffer& in);

  SmartPtr<AuthPeerData> peerData_;
  int authType_ = 0;
  Blowfish secretA_;
  Blowfish secretB_;
  uint8_t lengthFieldSize_ = 4;
  bool preferAuth2_ = true;
  SmartPtr<AuthCertificateBase> serverCertificate_;
  SmartPtr<AuthSession> session_;
  int state_ = kIdle;
};

}  // namespace QAVAPI
