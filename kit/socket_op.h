// A socket operation: one network step on an AsyncSocket. Asynchronously its
// first step runs on the pump thread and, while the socket would block, the
// socket thread continues it; blocking, the caller's thread runs and waits
// through every step within the operation's time left.
#pragma once
#include <atomic>

#include "kit/async_op.h"
#include "kit/async_socket.h"

namespace QAVAPI {

// The readiness kinds an operation waits for, in this order everywhere.
enum SocketWaitKind { kWaitForRead = 0, kWaitForWrite = 1, kWaitForExcept = 2, kWaitKinds = 3 };

class SocketOp : public AsyncOp {
 public:
  explicit SocketOp(AsyncSocket* socket);

  // Set before the operation runs.
  void SetSocket(AsyncSocket* socket) { socket_ = socket; }
  SmartPtr<AsyncSocket> GetSocket() const { return socket_; }
  bool WaitsFor(int kind) const { return waitFlags_[kind]; }
  bool IsRegistered() const { return registered_.load(std::memory_order_acquire); }

  // A fresh copy for a repeating receive; none by default.
  virtual SmartPtr<SocketOp> Clone() { return nullptr; }

  // A queue socket puts its own completion in place of the op's; the op
  // carries its own meanwhile, so exactly one of the two deliveries that
  // can race with a close ever hands it out. All under the op's lock.
  void DivertCompletion(Completion* socketCompletion);
  // Makes completion the op's own again; when the delivery of the run has
  // already taken the socket's completion it is kept for the socket to call.
  void HandBackCompletion(Completion* completion);
  void RestoreOwnCompletion();
  SmartPtr<Completion> TakeSavedCompletion();
  // True (with the completion) for an op that a close detached while its
  // delivery was under way.
  bool TakeHandedBack(SmartPtr<Completion>* completion);
  // Finishes the op only while it runs: an op that was killed and
  // delivered meanwhile is not armed for a second delivery.
  void FinishIfRunning(KitStatus status);
  void KillIfRunning() { FinishIfRunning(QS_Killed); }

 protected:
  void Execute() override;
  void Cleanup() override;
  // 0 done, 100001 not yet, anything else a failure.
  virtual KitStatus Start() { return Continue(); }
  virtual KitStatus Continue() = 0;

  void SetWaitFlags(bool read, bool write, bool except);
  AsyncSocket* Socket() const { return socket_.get(); }
  // For a loop that got bytes but is not done: true once it must stop all
  // the same. Blocking, when the time limit or the silence limit has
  // passed; asynchronously, once the time-out has ended the run (the loop
  // then returns "not yet" and the socket thread lets the op go).
  bool RunIsOver() const { return IsAsync() ? GetStatus() != QS_Pending : WaitLeft() == 0; }

 private:
  friend class SocketThread;
  friend class SocketThreadEx;

  bool DeliveryTaken();

  std::atomic<bool> registered_{false};
  // Positions in the extended socket thread's wait arrays, -1 when absent;
  // touched only under that thread's lock.
  int waitPos_[kWaitKinds] = {-1, -1, -1};
  SmartPtr<AsyncSocket> socket_;
  bool waitFlags_[kWaitKinds] = {false, false, false};
  SmartPtr<Completion> savedCompletion_;
  bool handedBack_ = false;
};

}  // namespace QAVAPI
