// Runs the peer authentication on a connection, blocking or asynchronously:
// refreshes the user's certificate first when it is about to expire,
// connects, runs the handshake, retries once after a refresh when the
// server rejects the certificate (-4 or -19), and on success puts the
// session encryption on the connection (auth types 1 and 2).
#pragma once
#include "kit/auth/auth_context.h"
#include "kit/auth/peer_auth_client.h"
#include "kit/server_op.h"

namespace QAVAPI {

class PeerAuthOp : public ServerOp {
 public:
  static constexpr int kRefreshParam = 2;
  // The certificate is refreshed in the background when it expires within
  // this many seconds, and before connecting within the second.
  static constexpr int kRefreshMarginSeconds = 120;
  static constexpr int kWaitMarginSeconds = 30;

  PeerAuthOp(const SocketAddress& server, AuthContext* context, int authType, SmartPtr<BlockingSocket> connection,
             bool preferAuth2);
  ~PeerAuthOp() override;

  // The session of a successful handshake (types 1 and 2); read after the
  // op finished.
  SmartPtr<AuthSession> Session();
  const SocketAddress& ServerAddress() const { return serverAddress_; }

 protected:
  void Execute() override;
  bool HandleTrackedOp(AsyncOp* op, int param) override;

 private:
  void RunBlocking();
  // Refreshes on the calling thread; false (op finished) on failure.
  bool RefreshBlocking();
  void StartAsync();
  void QueueConnectAndHello();
  // Message 50, or nothing when it cannot be framed (a certificate too long
  // for its length prefix).
  SmartPtr<ByteBuffer> Hello();
  void RequestRefresh();
  void Restart();
  void OnReceived(ByteBuffer* message);
  void Complete();
  static bool IsCertificateRejection(KitStatus status) {
    return status == QS_CommServ_InvalidParameters || status == QS_CommServ_ExpiredPeerCertificate;
  }

  SocketAddress serverAddress_;
  SmartPtr<AuthContext> context_;
  KitStatus refreshStatus_ = QS_None;
  SmartPtr<AuthPeerData> peerData_;
  PeerAuthClient client_;
};

}  // namespace QAVAPI
