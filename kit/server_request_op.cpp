/*
 * Walks the context's server list with one fresh connection per try, first resuming a stored
 * session or running a peer authentication where needed, then alternates sending built requests
 * and judging replies. Blocking, RunBlocking drives the phases in a loop; asynchronously each
 * tracked step's completion re-enters HandleTrackedOp, which makes the same decisions through
 * SendPhase, JudgeReply and TryNextServer. nextServer_, sessionAttached_ and expiredRetry_ carry
 * over from one try to the next. A refused session steps the iterator back, so the same server is
 * tried again without it. FinishRequest ends the walk and returns a type 1 session to the store.
 */
#include "kit/server_request_op.h"

#include <cstring>

#include "kit/read_buffer.h"
#include "kit/socket_ops.h"

namespace QAVAPI {

namespace {

// Codes that steer the walk rather than end it.
bool IsFinal(KitStatus status) {
  // The four steering codes form one range; everything outside it, success and failures alike,
  // ends the request.
  return status < QS_ServerReq_TryNextServer || status > QS_ServerReq_SessionExpired;
}

}  // namespace

ServerRequestOp::ServerRequestOp(ServerContext* context) : context_(context) {
  SetTimeouts(kDefaultRequestStepTimeout, kDefaultRequestStepTimeout, kDefaultRequestStepTimeout);
  // Keeps the iterator valid before Execute fills the list.
  nextServer_ = servers_.end();
}

ServerRequestOp::~ServerRequestOp() = default;

void ServerRequestOp::Execute() {
  // The list is copied afresh on every run, so a context changed between runs is seen.
  servers_.clear();
  if (context_) context_->CopyAddresses(servers_);
  if (servers_.empty()) {
    Finish(QS_ServerReq_NoServersSpecified);
    return;
  }
  nextServer_ = servers_.begin();
  currentServer_ = SocketAddress();
  sessionAttached_ = false;
  expiredRetry_ = false;
  if (authType_ != 0 && !authContext_) {
    Finish(QS_ServerReq_NeedAuthContext);
    return;
  }
  if (IsAsync()) {
    TryNextServer();
    return;
  }
  RunBlocking();
}

void ServerRequestOp::RunBlocking() {
  // False means the op has already finished; true means the try has connected or authenticated
  // blocking.
  if (!TryNextServer()) return;
  KitStatus status = SendPhase();
  for (;;) {
    switch (status) {
      case QS_ServerReq_Send:
        status = SendPhase();
        break;
      case QS_ServerReq_Recv:
        status = RecvPhase();
        break;
      case QS_ServerReq_TryNextServer:
      case QS_ServerReq_SessionExpired:
        // A failed step with no time left ends the walk as timed out instead of failing over.
        if (TimeLeft() == 0) {
          Finish(QS_TimedOut);
          return;
        }
        if (!TryNextServer()) return;
        status = SendPhase();
        break;
      default:
        FinishRequest(status);
        return;
    }
  }
}

bool ServerRequestOp::TryNextServer() {
  for (;;) {
    if (GetStatus() != QS_Pending) return false;
    // Sub-operations of the last try are untracked first: their late
    // completions find nothing and are ignored.
    AsyncOpWithTracker::Cleanup();
    Reset();
    DropConnection();
    // The server just left is reported failed, except on the first try and after a refused
    // session, which is retried on the same server.
    if (nextServer_ != servers_.begin() && !expiredRetry_ && context_) context_->NotifyFailed(currentServer_);
    if (nextServer_ == servers_.end()) {
      Finish(QS_ServerReq_FailedAllServers);
      return false;
    }
    if (StartTry()) return true;
    if (GetStatus() != QS_Pending) return false;
    if (!IsAsync() && TimeLeft() == 0) {
      Finish(QS_TimedOut);
      return false;
    }
  }
}

bool ServerRequestOp::StartTry() {
  connection_ = new BlockingSocket(AsyncSocket::kTCP);
  connection_->SetLengthFieldSize(lengthFieldSize_);
  currentServer_ = *nextServer_;
  // Example: try one used a stored session and got the unknown-session answer; IsSessionExpired
  // stepped back, so this try reaches the same server with lastHadSession true and takes no stored
  // session.
  bool lastHadSession = sessionAttached_;
  sessionAttached_ = false;
  expiredRetry_ = false;
  ++nextServer_;
  // A server is tried with a stored session only when the try before did
  // not use one, so a refused session is followed by a fresh one.
  if (!lastHadSession && authType_ == 1) {
    session_ = authContext_->TakeStoredSession(currentServer_);
  } else {
    session_ = nullptr;
  }
  // Types 2 and 3 never take a stored session, so they always authenticate the peer first; type 0
  // connects plainly.
  if (!session_ && authType_ != 0) return PeerAuth();
  return Connect();
}

bool ServerRequestOp::Connect() {
  if (session_) {
    // With no transform, sessionAttached_ stays false, so an unknown-session answer is not read as
    // expiry.
    if (MsgTransform* transform = authContext_->NewSessionTransform(session_)) {
      connection_->AddTransform(transform);
      sessionAttached_ = true;
    }
  }
  if (!IsAsync()) {
    return connection_->Connect(currentServer_, SocketTimeout(GetConnectTimeout())) == QS_Success;
  }
  // The send and the receive queue up behind the connect.
  QueueStep(new ConnectOp(connection_, currentServer_), GetConnectTimeout());
  KitStatus status = SendPhase();
  // True still tells TryNextServer the try has started, even when the first send phase already
  // ended the request.
  if (IsFinal(status)) FinishRequest(status);
  return true;
}

bool ServerRequestOp::PeerAuth() {
  SmartPtr<ServerOp> auth = authContext_->NewPeerAuth(currentServer_, authType_, connection_);
  // No authentication counts as a failed try, and the walk moves on.
  if (!auth) return false;
  auth->CopyTimeouts(*this);
  if (IsAsync()) {
    Track(auth, kPeerAuthParam);
    auth->RunAsync();
    return true;
  }
  if (auth->RunBlock(TimeLeft())) {
    session_ = authContext_->PeerAuthSession(auth);
    return true;
  }
  // A certificate fetch failure ends the whole request instead of trying the next server.
  if (auth->GetStatus() == QS_PeerAuth_GetCertFailure) Finish(QS_ServerReq_GetCertFailure);
  return false;
}

KitStatus ServerRequestOp::SendPhase() {
  for (;;) {
    KitStatus status = GetRequest();
    if (status != QS_ServerReq_Send && status != QS_ServerReq_Recv) return status;
    // With no request built there is nothing to send; the reply is awaited.
    if (request_) {
      if (!IsAsync()) {
        if (connection_->SendMsg(request_, SocketTimeout(GetSendTimeout())) != QS_Success) {
          return QS_ServerReq_TryNextServer;
        }
      } else {
        QueueStep(new SendMsgOp(connection_, request_), GetSendTimeout());
      }
    }
    // A send code without a receive loops to build another request; asynchronously the sends queue
    // one behind another.
    if (status == QS_ServerReq_Recv) {
      if (IsAsync()) QueueStep(new RecvMsgOp(connection_), GetRecvTimeout());
      return QS_ServerReq_Recv;
    }
  }
}

KitStatus ServerRequestOp::RecvPhase() {
  for (;;) {
    SmartPtr<ByteBuffer> reply;
    // Any receive failure, a timeout included, moves on to the next server.
    if (connection_->RecvMsg(reply, SocketTimeout(GetRecvTimeout())) != QS_Success) return QS_ServerReq_TryNextServer;
    reply_ = reply;
    KitStatus status = JudgeReply();
    if (status != QS_ServerReq_Recv) return status;
  }
}

KitStatus ServerRequestOp::JudgeReply() {
  // Checked before CheckResponse, so a subclass never judges the plain unknown-session answer.
  if (IsSessionExpired()) return QS_ServerReq_SessionExpired;
  try {
    return CheckResponse();
  } catch (const ReadBufferException&) {
    return QS_ServerReq_TryNextServer;
  }
}

bool ServerRequestOp::IsSessionExpired() {
  if (!sessionAttached_ || !reply_ || !IsSessionUnknownAnswer(reply_->data(), reply_->length())) return false;
  expiredRetry_ = true;
  // expiredRetry_ keeps the repeated server from being reported as failed.
  if (nextServer_ != servers_.begin()) --nextServer_;
  return true;
}

bool ServerRequestOp::HandleTrackedOp(AsyncOp* op, int param) {
  KitStatus status = op->GetStatus();
  if (status == QS_Killed) {
    Kill();
    return true;
  }
  if (status != QS_Success) {
    if (param == kPeerAuthParam && status == QS_PeerAuth_GetCertFailure) {
      Finish(QS_ServerReq_GetCertFailure);
    } else {
      TryNextServer();
    }
    return true;
  }
  KitStatus next;
  if (param == kPeerAuthParam) {
    session_ = authContext_->PeerAuthSession(static_cast<ServerOp*>(op));
    next = SendPhase();
  } else {
    auto* recv = dynamic_cast<RecvMsgOp*>(op);
    // Connect and send completions carry no verdict; only a receive moves the request on.
    if (!recv) return true;
    reply_ = recv->GetMsg();
    next = JudgeReply();
    if (next == QS_ServerReq_Send) {
      next = SendPhase();
    } else if (next == QS_ServerReq_Recv) {
      QueueStep(new RecvMsgOp(connection_), GetRecvTimeout());
      return true;
    }
  }
  if (next == QS_ServerReq_TryNextServer || next == QS_ServerReq_SessionExpired) {
    TryNextServer();
  } else if (IsFinal(next)) {
    FinishRequest(next);
  }
  return true;
}

void ServerRequestOp::FinishRequest(KitStatus status) {
  Finish(status);
  // Only type 1 stores sessions; whatever the final status, the session used is kept for the
  // server that answered.
  if (authType_ == 1 && session_ && authContext_) authContext_->KeepSession(currentServer_, session_);
  session_ = nullptr;
}

void ServerRequestOp::DropConnection() {
  if (!connection_) return;
  connection_->Dispose();
  connection_ = nullptr;
}

void ServerRequestOp::Cleanup() {
  AsyncOpWithTracker::Cleanup();
  DropConnection();
  session_ = nullptr;
}

}  // namespace QAVAPI
