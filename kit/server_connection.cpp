#include "kit/server_connection.h"

#include "kit/socket_ops.h"
#include "kit/write_buffer.h"

namespace QAVAPI {

// A plain timer that is killed only while it runs, so a stop that races
// with its time-out never delivers it twice.
class ServerConnection::KeepAliveOp : public AsyncOp {
 public:
  void Stop() {
    ScopedLock guard(Lock());
    if (GetStatus() == QS_Pending && !IsCompletionPending()) Kill();
  }
};

// Nothing to authenticate with: the connect fails at once.
class ServerConnection::NoAuthContextOp : public ServerOp {
 public:
  explicit NoAuthContextOp(BlockingSocket* connection) : ServerOp(connection, nullptr) {}

 protected:
  void Execute() override { Finish(QS_ServerReq_NeedAuthContext); }
};

namespace {
using ConnectionCompletion = ParamCompletion<SmartPtr<AsyncOp>, SmartPtr<RefCount>>;
}  // namespace

ServerConnection::ServerConnection() : BlockingSocket(kTCP) {}

ServerConnection::~ServerConnection() = default;

void ServerConnection::SetAuthContext(ServerAuthContext* context, int authType) {
  ScopedLock guard(Lock());
  authContext_ = context;
  authType_ = authType;
}

void ServerConnection::SetConnectCompletion(Completion* completion) {
  ScopedLock guard(Lock());
  connectCompletion_ = completion;
}

void ServerConnection::SetKeepAliveInterval(uint32_t ms) {
  ScopedLock guard(Lock());
  keepAliveMs_ = ms;
}

bool ServerConnection::IsConnecting() {
  ScopedLock guard(Lock());
  return authentication_ != nullptr;
}

bool ServerConnection::KeepAliveRunning() {
  ScopedLock guard(Lock());
  return keepAlive_ != nullptr;
}

SmartPtr<ServerOp> ServerConnection::NewAuthentication(const SocketAddress& address) {
  ScopedLock guard(Lock());
  Close();
  // The old session's encryption would garble the new handshake.
  RemoveTransforms();
  SmartPtr<ServerOp> op;
  if (authContext_) {
    op = authContext_->NewPeerAuth(address, authType_, this, true);
  } else {
    op = new NoAuthContextOp(this);
  }
  authentication_ = op;
  op->SetCompletion(new ConnectionCompletion(&ServerConnection::OnAuthDoneThunk, this));
  return op;
}

void ServerConnection::AuthConnect(const SocketAddress& address, int timeoutMs) {
  ScopedLock guard(Lock());
  NewAuthentication(address)->RunAsync(timeoutMs < 0 ? kNoTimeout : static_cast<uint32_t>(timeoutMs));
}

KitStatus ServerConnection::AuthConnectBlocking(const SocketAddress& address, int timeoutMs) {
  SmartPtr<ServerOp> op;
  {
    ScopedLock guard(Lock());
    op = NewAuthentication(address);
    // A close before the run kills it here, on this thread, not on the pump.
    op->SetMode(kModeBlock);
  }
  // The lock is not held while the exchange runs: a close from another
  // thread cancels it, and its end reaches OnAuthDone on this thread.
  if (op->Run(kModeBlock, timeoutMs < 0 ? kNoTimeout : static_cast<uint32_t>(timeoutMs)) == QS_AwaitingCompletion) {
    op->DeliverCompletion();  // closed before it ran
  }
  return op->GetStatus();
}

void ServerConnection::OnAuthDoneThunk(SmartPtr<AsyncOp> op, SmartPtr<RefCount> connection) {
  static_cast<ServerConnection*>(connection.get())->OnAuthDone(op);
}

void ServerConnection::OnAuthDone(AsyncOp* op) {
  SmartPtr<Completion> completion;
  bool current;
  {
    ScopedLock guard(Lock());
    current = op == authentication_.get();
    if (current) {
      completion = connectCompletion_;
      authentication_ = nullptr;
      // Before the completion: what it sends goes behind what waited.
      ReleaseHeld(op->GetStatus() == QS_Success);
    } else {
      auto it = cancelled_.find(op);
      if (it == cancelled_.end()) return;
      completion = it->second.second;
      cancelled_.erase(it);
    }
  }
  if (completion) completion->Complete(op);
  if (!current) return;

  ScopedLock guard(Lock());
  // The completion may have reconnected meanwhile.
  if (authentication_) return;
  // Also when the socket never opened: owners learn of the end through Close.
  if (op->GetStatus() != QS_Success) {
    Close();
    return;
  }
  // The completion may have closed.
  if (!IsOpen()) return;
  SetRepeatCompletion(new ConnectionCompletion(&ServerConnection::OnMessageThunk, this));
  SetRepeatOp(new RecvMsgOp(this));
  StartKeepAlive();
}

void ServerConnection::OnMessageThunk(SmartPtr<AsyncOp> op, SmartPtr<RefCount> connection) {
  static_cast<ServerConnection*>(connection.get())->OnMessage(op);
}

void ServerConnection::OnMessage(AsyncOp* op) {
  if (op->GetStatus() != QS_Success) return;
  MessageReceived(static_cast<RecvMsgOp*>(op)->GetMsg());
}

void ServerConnection::StartKeepAlive() {
  ScopedLock guard(Lock());
  StopKeepAlive();
  if (keepAliveMs_ == 0) return;
  keepAlive_ = new KeepAliveOp();
  keepAlive_->SetCompletion(new ConnectionCompletion(&ServerConnection::OnKeepAliveThunk, this));
  keepAlive_->RunAsync(keepAliveMs_);
}

void ServerConnection::StopKeepAlive() {
  ScopedLock guard(Lock());
  SmartPtr<KeepAliveOp> op = std::move(keepAlive_);
  if (op) op->Stop();
}

void ServerConnection::OnKeepAliveThunk(SmartPtr<AsyncOp> op, SmartPtr<RefCount> connection) {
  static_cast<ServerConnection*>(connection.get())->OnKeepAliveTimer(op);
}

void ServerConnection::OnKeepAliveTimer(AsyncOp* op) {
  ScopedLock guard(Lock());
  if (op != keepAlive_.get()) return;
  keepAlive_ = nullptr;
  if (op->GetStatus() == QS_Killed) return;
  SendKeepAlive();
  StartKeepAlive();
}

void ServerConnection::SendKeepAlive() {
  WriteBuffer out(GetLengthFieldSize());
  out.AppendByte(3);
  out.AppendByte(1);
  out.AppendByte(7);
  SmartPtr<ByteBuffer> message = out.ToByteBuffer();
  if (message) QueueOp(new SendMsgOp(this, message), -1);
}

void ServerConnection::QueueAfterAuth(SocketOp* op, int timeoutMs) {
  SmartPtr<SocketOp> keep(op);
  ScopedLock guard(Lock());
  if (authentication_) {
    // A kill of a held op reaches its completion like a queued op's.
    op->SetMode(kModeAsync);
    held_.emplace_back(keep, timeoutMs);
  } else {
    QueueOp(op, timeoutMs);
  }
}

uint64_t ServerConnection::SentLength(uint32_t length) {
  SmartPtr<ServerAuthContext> context;
  int authType;
  {
    ScopedLock guard(Lock());
    context = authContext_;
    authType = authType_;
  }
  return context ? context->SealedLength(authType, GetLengthFieldSize(), length) : length;
}

void ServerConnection::ReleaseHeld(bool send) {
  ScopedLock guard(Lock());
  std::deque<std::pair<SmartPtr<SocketOp>, int>> held;
  held.swap(held_);
  for (auto& entry : held) {
    if (send) {
      QueueOp(entry.first, entry.second);
    } else {
      entry.first->Kill();
    }
  }
}

void ServerConnection::Close() {
  ScopedLock guard(Lock());
  StopKeepAlive();
  QueueSocket::Close();
  ReleaseHeld(false);
  if (SmartPtr<ServerOp> op = std::move(authentication_)) {
    cancelled_[op.get()] = {op, connectCompletion_};
    op->KillIfRunning();
  }
}

void ServerConnection::Dispose() {
  ScopedLock guard(Lock());
  QueueSocket::Dispose();
  connectCompletion_ = nullptr;
  authContext_ = nullptr;
}

}  // namespace QAVAPI
