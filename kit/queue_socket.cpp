/*
 * Runs queued socket operations one at a time beside a standing repeat operation, all under the
 * socket's lock. Each started operation's completion is diverted to OnOpDone. OnOpDone passes the
 * result on to the saved or repeat completion, then starts the next queued operation or a fresh
 * clone of the repeat. On a failure or a closed handle it closes the socket and reports a CloseOp.
 * Close hands completions back before killing, so late deliveries still reach their owners.
 */
#include "kit/queue_socket.h"

#include "kit/socket_op_close.h"

namespace QAVAPI {

QueueSocket::QueueSocket(int type) : AsyncSocket(type) {}

QueueSocket::~QueueSocket() = default;

SmartPtr<AsyncSocket> QueueSocket::CreateSame() { return new QueueSocket(GetType()); }

SmartPtr<Completion> QueueSocket::MakeOpCompletion() {
  return new ParamCompletion<SmartPtr<AsyncOp>, SmartPtr<RefCount>>(&QueueSocket::OnOpDoneThunk, this);
}

void QueueSocket::OnOpDoneThunk(SmartPtr<AsyncOp> op, SmartPtr<RefCount> socket) {
  static_cast<QueueSocket*>(socket.get())->OnOpDone(op);
}

void QueueSocket::QueueOp(SocketOp* op, int timeoutMs) {
  SmartPtr<SocketOp> keep(op);
  ScopedLock guard(Lock());
  op->SetSocket(this);
  op->SetTimeout(static_cast<uint32_t>(timeoutMs));
  op->SetMode(kModeAsync);
  // An op that brings its own completion keeps it; every other op gets the default one.
  if (!op->GetCompletion()) op->SetCompletion(defaultCompletion_);
  queue_.push_back(keep);
  StartNext();
}

bool QueueSocket::QueueOpFor(AsyncOp* owner, SocketOp* op, int timeoutMs) {
  SmartPtr<SocketOp> keep(op);
  ScopedLock guard(Lock());
  if (owner->GetStatus() != QS_Pending) return false;
  QueueOp(op, timeoutMs);
  return true;
}

void QueueSocket::SetRepeatOp(SocketOp* op) {
  ScopedLock guard(Lock());
  repeatOp_ = op;
  StartRepeatOp();
}

void QueueSocket::SetDefaultCompletion(Completion* completion) {
  ScopedLock guard(Lock());
  defaultCompletion_ = completion;
}

void QueueSocket::SetRepeatCompletion(Completion* completion) {
  ScopedLock guard(Lock());
  repeatCompletion_ = completion;
}

void QueueSocket::SetCloseCompletion(Completion* completion) {
  ScopedLock guard(Lock());
  closeCompletion_ = completion;
}

SmartPtr<SocketOp> QueueSocket::GetRunningOp() {
  ScopedLock guard(Lock());
  return runningOp_;
}

SmartPtr<SocketOp> QueueSocket::GetRepeatOp() {
  ScopedLock guard(Lock());
  return repeatOp_;
}

size_t QueueSocket::QueuedCount() {
  ScopedLock guard(Lock());
  return queue_.size();
}

void QueueSocket::StartNext() {
  ScopedLock guard(Lock());
  if (runningOp_ || queue_.empty()) return;
  runningOp_ = std::move(queue_.front());
  queue_.pop_front();
  // The op's own completion is set aside: OnOpDone takes it back with TakeSavedCompletion, or
  // Close restores it.
  runningOp_->DivertCompletion(MakeOpCompletion());
  runningOp_->SetSocket(this);
  runningOp_->RunAsync(runningOp_->GetTimeout());
}

void QueueSocket::StartRepeatOp() {
  ScopedLock guard(Lock());
  // A repeat op that is still pending is left alone, so calling this twice never starts it twice.
  if (!repeatOp_ || repeatOp_->GetStatus() == QS_Pending) return;
  repeatOp_->SetCompletion(MakeOpCompletion());
  repeatOp_->SetSocket(this);
  // A standing receive waits for what the server pushes: silence is no
  // failure there (the connection keeps its own keep-alive).
  repeatOp_->SetSilenceLimit(kNoTimeout);
  repeatOp_->RunAsync(kNoTimeout);
}

void QueueSocket::OnOpDone(AsyncOp* finished) {
  SmartPtr<SocketOp> op(static_cast<SocketOp*>(finished));
  KitStatus status = op->GetStatus();
  bool close;
  SmartPtr<Completion> call;
  SmartPtr<Completion> closeCompletion;
  {
    ScopedLock guard(Lock());
    bool failed = status != QS_Success;
    // A success still closes the socket when the handle was closed meanwhile.
    close = failed || !IsOpen();
    if (op == runningOp_) {
      call = op->TakeSavedCompletion();
      runningOp_ = nullptr;
      // After a failure nothing more starts; the Close below kills what is still queued.
      if (!failed) StartNext();
    } else if (op == repeatOp_) {
      call = repeatCompletion_;
      if (failed) {
        repeatOp_ = nullptr;
      } else {
        // The finished op goes to the repeat completion with its result intact, while a clone
        // takes its place as the standing receive.
        repeatOp_ = op->Clone();
        StartRepeatOp();
      }
    } else if (op->TakeHandedBack(&call)) {
      // A close detached it while its delivery was under way and left its
      // own completion with it. That close has done its work: a socket
      // connected again meanwhile must not be closed by this old op.
      close = false;
    }
    if (close) closeCompletion = closeCompletion_;
  }
  // The completion runs outside the lock and before Close, so its owner sees the op's result
  // before the close report.
  if (call) call->Complete(op);
  if (!close) return;
  Close();
  if (closeCompletion) {
    SmartPtr<CloseOp> closeOp = new CloseOp(this);
    closeOp->SetCompletion(closeCompletion);
    closeOp->Finish(status);
  }
}

void QueueSocket::Close() {
  ScopedLock guard(Lock());
  if (repeatOp_) {
    SmartPtr<SocketOp> op = std::move(repeatOp_);
    // If this op's delivery is already under way, OnOpDone no longer finds it as repeatOp_, and
    // gets the completion back through TakeHandedBack.
    op->HandBackCompletion(repeatCompletion_);
    op->KillIfRunning();
  }
  if (runningOp_) {
    SmartPtr<SocketOp> op = std::move(runningOp_);
    op->RestoreOwnCompletion();
    op->KillIfRunning();
  }
  std::deque<SmartPtr<SocketOp>> queued;
  // The loop walks a local deque, so queue_ is already empty before any kill runs.
  queued.swap(queue_);
  for (SmartPtr<SocketOp>& op : queued) op->Kill();
  AsyncSocket::Close();
}

void QueueSocket::Dispose() {
  ScopedLock guard(Lock());
  Close();
  defaultCompletion_ = nullptr;
  repeatCompletion_ = nullptr;
  closeCompletion_ = nullptr;
}

}  // namespace QAVAPI
