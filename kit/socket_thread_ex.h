// The select-style socket thread: waits (with poll) on the sockets of the
// registered operations, for the kinds each one waits for, and continues
// only those whose socket is ready. A UDP socket connected to itself on the
// loopback ends a wait whenever the sets change; without it every wait is
// 20 ms at most. The lock is held while the sets are built and while ready
// ops are checked, never during the wait.
#pragma once
#include <map>
#include <vector>

#include "kit/socket_thread.h"
#include "kit/wake_up_socket.h"
#include "platform/socket_wait.h"

namespace QAVAPI {

class SocketThreadEx : public SocketThread {
 public:
  SocketThreadEx();
  // Kills what is still registered.
  ~SocketThreadEx() override;

  void AddOp(SocketOp* op) override;
  void RemoveOp(SocketOp* op) override;
  void Pump(uint32_t ms) override;
  // Takes op out of every wait array and index; the index entry of the
  // handled kind is left to the caller.
  void RemoveFromSets(SocketOp* op, int handledKind);

  // For tests: the arrays of one kind.
  size_t WaitCount(int kind);
  SocketOp* WaitingOp(int kind, size_t position);

 protected:
  void Signal() override;
  uint32_t PassWait() const override { return wakeable_ ? 1000 : kTimedPassMs; }

 private:
  struct Kind {
    std::map<platform::SocketHandle, SmartPtr<SocketOp>> index;
    std::vector<platform::SocketHandle> handles;
    // Parallel to handles; the wake-up socket's entry has no op.
    std::vector<SmartPtr<SocketOp>> ops;
  };

  void Append(Kind& kind, platform::SocketHandle handle, SocketOp* op);
  void EraseIndexEntry(Kind& kind, platform::SocketHandle handle, SocketOp* op);

  Kind kinds_[kWaitKinds];
  std::vector<platform::SocketWait> waitSet_;
  std::vector<int> waitKind_;
  WakeUpSocket wakeUp_;
  bool wakeable_;
};

}  // namespace QAVAPI
