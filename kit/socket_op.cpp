/*
 * Runs a socket operation's first step on the calling thread and passes it to the socket thread
 * while the socket would block. It also lets a queue socket swap its own completion in for the
 * op's. savedCompletion_ and handedBack_ change only under the op's lock, so a close racing with
 * delivery sees one owner.
 */
#include "kit/socket_op.h"

#include "kit/socket_thread.h"

namespace QAVAPI {

SocketOp::SocketOp(AsyncSocket* socket) : socket_(socket) {}

void SocketOp::SetWaitFlags(bool read, bool write, bool except) {
  waitFlags_[kWaitForRead] = read;
  waitFlags_[kWaitForWrite] = write;
  waitFlags_[kWaitForExcept] = except;
}

void SocketOp::Execute() {
  if (!socket_) {
    Finish(QS_SocketOp_InvalidSocket);
    return;
  }
  KitStatus status = Start();
  // Start reports "not yet" as QS_TimedOut; blocking, Continue then waits within the op's time
  // left.
  if (status == QS_TimedOut) {
    if (IsAsync()) {
      SocketThread::AddOpGlobal(this);
      return;
    }
    status = Continue();
  }
  Finish(status);
}

void SocketOp::Cleanup() {
  if (IsRegistered()) SocketThread::RemoveOpGlobal(this);
}

bool SocketOp::DeliveryTaken() { return GetStatus() != QS_Pending && !IsCompletionPending(); }

void SocketOp::DivertCompletion(Completion* socketCompletion) {
  ScopedLock guard(Lock());
  savedCompletion_ = GetCompletion();
  handedBack_ = false;
  SetCompletion(socketCompletion);
}

void SocketOp::HandBackCompletion(Completion* completion) {
  SmartPtr<Completion> keep(completion);
  ScopedLock guard(Lock());
  // Delivery has already taken the socket's completion, so the op's own is parked for the socket
  // to collect through TakeHandedBack.
  if (DeliveryTaken()) {
    savedCompletion_ = keep;
    handedBack_ = true;
    return;
  }
  SetCompletion(keep);
  savedCompletion_ = nullptr;
}

void SocketOp::RestoreOwnCompletion() {
  ScopedLock guard(Lock());
  SmartPtr<Completion> own = savedCompletion_;
  HandBackCompletion(own);
}

SmartPtr<Completion> SocketOp::TakeSavedCompletion() {
  ScopedLock guard(Lock());
  return std::move(savedCompletion_);
}

bool SocketOp::TakeHandedBack(SmartPtr<Completion>* completion) {
  ScopedLock guard(Lock());
  if (!handedBack_) return false;
  handedBack_ = false;
  *completion = std::move(savedCompletion_);
  return true;
}

void SocketOp::FinishIfRunning(KitStatus status) {
  ScopedLock guard(Lock());
  if (GetStatus() == QS_Pending) Finish(status);
}

}  // namespace QAVAPI
