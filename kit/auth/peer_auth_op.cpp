/*
 * Connects to a server and, for nonzero auth types, drives a PeerAuthClient through its handshake.
 * It runs either as a blocking loop of send and receive, or as queued connect and send-receive
 * steps whose completions return through HandleTrackedOp. Peer data close to expiry is refreshed
 * first, and a certificate rejection triggers one refresh and a new handshake. refreshStatus_
 * records whether a refresh was never asked for (QS_None), is running, succeeded or failed. On
 * success, types 1 and 2 add a CryptTransform built from the session to the connection.
 */
#include "kit/auth/peer_auth_op.h"

#include <algorithm>
#include <climits>

#include "kit/auth/auth_session.h"
#include "kit/auth/crypt_transform.h"
#include "kit/auth/light_get_cert_op.h"
#include "kit/socket_ops.h"

namespace QAVAPI {

PeerAuthOp::PeerAuthOp(const SocketAddress& server, AuthContext* context, int authType,
                       SmartPtr<BlockingSocket> connection, bool preferAuth2)
    : ServerOp(connection, context), serverAddress_(server), context_(context) {
  SetAuthType(authType);
  client_.SetPreferAuth2(preferAuth2);
}

PeerAuthOp::~PeerAuthOp() = default;

SmartPtr<AuthSession> PeerAuthOp::Session() {
  ScopedLock guard(Lock());
  return client_.Session();
}

void PeerAuthOp::Execute() {
  if (!connection_) {
    Finish(QS_SocketOp_InvalidSocket);
    return;
  }
  // Read before any hello is built, since the hello carries this same length-field size.
  lengthFieldSize_ = connection_->GetLengthFieldSize();
  if (authType_ != 0) {
    if (!context_) {
      Finish(QS_ServerReq_NeedAuthContext);
      return;
    }
    // Auth type 0 only connects, so it needs neither a context nor peer data.
    peerData_ = context_->GetPeerData();
  }
  if (IsAsync()) {
    StartAsync();
  } else {
    RunBlocking();
  }
}

bool PeerAuthOp::RefreshBlocking() {
  // No timeout maps to -1; otherwise the time left is clamped to INT_MAX, so 3,000,000,000 becomes
  // 2,147,483,647.
  uint32_t left = GetTimeout() == kNoTimeout ? kNoTimeout : TimeLeft();
  refreshStatus_ = context_->RefreshCertificateBlocking(left == kNoTimeout ? -1 : static_cast<int>(std::min<uint32_t>(left, INT_MAX)));
  if (refreshStatus_ != QS_Success) {
    Finish(QS_PeerAuth_GetCertFailure);
    return false;
  }
  peerData_ = context_->GetPeerData();
  return true;
}

void PeerAuthOp::RunBlocking() {
  // Peer data already past the wait margin is refreshed before connecting.
  if (authType_ != 0 && peerData_->IsExpired(kWaitMarginSeconds) && !RefreshBlocking()) return;
  bool retried = false;
  for (;;) {
    KitStatus status = connection_->Connect(serverAddress_, SocketTimeout(GetConnectTimeout()));
    if (status != QS_Success) return Finish(status);
    if (authType_ == 0) return Finish(QS_Success);

    SmartPtr<ByteBuffer> out = Hello();
    if (!out) return Finish(QS_PeerAuthClient_MsgUnpackFailure);
    bool first = true;
    while (out) {
      status = connection_->SendMsg(out, SocketTimeout(GetSendTimeout()));
      if (status != QS_Success) return Finish(status);
      SmartPtr<ByteBuffer> reply;
      status = connection_->RecvMsg(reply, SocketTimeout(GetRecvTimeout()));
      if (status != QS_Success) return Finish(status);
      {
        ScopedLock guard(Lock());
        status = client_.HandleMessage(reply->data(), reply->length(), out);
      }
      // Only a rejection of the first reply, and only once, leaves the loop for a refresh. A
      // second rejection falls through and finishes with that status.
      if (first && IsCertificateRejection(status) && !retried) break;
      first = false;
      if (status != QS_Success) return Finish(status);
    }
    // Success here means the loop ended with out null, so the handshake completed; otherwise it
    // broke out on a rejection.
    if (status == QS_Success) return Complete();
    client_.Reset();
    if (!RefreshBlocking()) return;
    retried = true;
  }
}

void PeerAuthOp::StartAsync() {
  // QS_None lets the first rejection in OnReceived request a refresh.
  refreshStatus_ = QS_None;
  if (authType_ != 0) {
    // A refresh started inside this wider margin runs alongside the handshake.
    if (peerData_->IsExpired(kRefreshMarginSeconds)) RequestRefresh();
    // Too close to expiry to be accepted: the refresh starts the handshake.
    if (peerData_->IsExpired(kWaitMarginSeconds)) return;
  }
  QueueConnectAndHello();
}

void PeerAuthOp::QueueConnectAndHello() {
  QueueStep(new ConnectOp(connection_, serverAddress_), GetConnectTimeout());
  // Auth type 0 queues only the connect, and its completion finishes the op in HandleTrackedOp.
  if (authType_ == 0) return;
  SmartPtr<ByteBuffer> hello = Hello();
  if (!hello) return Finish(QS_PeerAuthClient_MsgUnpackFailure);
  QueueSendRecvMsg(hello);
}

SmartPtr<ByteBuffer> PeerAuthOp::Hello() {
  ScopedLock guard(Lock());
  return client_.Start(peerData_, authType_, lengthFieldSize_);
}

void PeerAuthOp::RequestRefresh() {
  refreshStatus_ = QS_Pending;
  SmartPtr<LightGetCertOp> waiting = new LightGetCertOp();
  Track(waiting, kRefreshParam);
  context_->RefreshCertificate(waiting.get(), -1);
}

void PeerAuthOp::Restart() {
  // A second rejection must not start another refresh.
  refreshStatus_ = QS_CommServ_InvalidParameters;
  QueueConnectAndHello();
}

bool PeerAuthOp::HandleTrackedOp(AsyncOp* op, int param) {
  // Completions that arrive after the op has finished are consumed and ignored.
  if (GetStatus() != QS_Pending) return true;
  if (param == kRefreshParam) {
    auto* refresh = static_cast<LightGetCertOp*>(op);
    refreshStatus_ = refresh->GetStatus();
    // The old peer data is kept when the refresh returns none.
    if (SmartPtr<AuthPeerData> fresh = refresh->GetPeerData()) peerData_ = fresh;
    int state;
    {
      ScopedLock guard(Lock());
      state = client_.State();
    }
    // A handshake under way keeps going; one not started or rejected
    // starts again with the new certificate.
    if (state != PeerAuthClient::kIdle) return true;
    if (refreshStatus_ == QS_Success) {
      Restart();
    } else {
      Finish(QS_PeerAuth_GetCertFailure);
    }
    return true;
  }
  // Only the refresh and step params belong to this op; any other param is reported as not
  // handled.
  if (param != kStepParam) return false;

  KitStatus status = op->GetStatus();
  if (status != QS_Success) {
    Finish(status);
    return true;
  }
  if (authType_ == 0) {
    Finish(QS_Success);
    return true;
  }
  // Connect and send steps only need to succeed; only a received reply moves the handshake
  // forward.
  if (auto* recv = dynamic_cast<RecvMsgOp*>(op)) OnReceived(recv->GetMsg());
  return true;
}

void PeerAuthOp::OnReceived(ByteBuffer* message) {
  SmartPtr<ByteBuffer> out;
  KitStatus status;
  {
    ScopedLock guard(Lock());
    status = message ? client_.HandleMessage(message->data(), message->length(), out)
                     : QS_PeerAuthClient_MsgUnpackFailure;
  }
  // On a rejection, the handshake restarts if the certificate is already refreshed, waits if a
  // refresh is running, or starts one if none was asked for. After a failed refresh, or after
  // Restart, it finishes instead.
  if (IsCertificateRejection(status)) {
    {
      ScopedLock guard(Lock());
      client_.Reset();
    }
    switch (refreshStatus_) {
      case QS_Success: Restart(); break;
      case QS_Pending: break;  // the refresh's completion restarts
      case QS_None: RequestRefresh(); break;
      default: Finish(QS_PeerAuth_GetCertFailure); break;
    }
    return;
  }
  if (status != QS_Success) return Finish(status);
  // A further message to send means the handshake goes on; none, with success, means it is done.
  if (out) return QueueSendRecvMsg(out);
  Complete();
}

void PeerAuthOp::Complete() {
  SmartPtr<AuthSession> session = Session();
  // Other types install no transform: type 0 has no handshake and type 3 has no session.
  if (session && (authType_ == 1 || authType_ == 2)) connection_->AddTransform(new CryptTransform(session));
  Finish(QS_Success);
}

}  // namespace QAVAPI
