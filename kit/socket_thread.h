// The socket thread: continues every registered asynchronous socket
// operation whose socket would block until the operation is done, then
// finishes it. One global instance while the kit runs; KitCore picks the
// kind. Continue always runs under the thread's lock, so an operation's
// clean-up (which unregisters under that lock) never overlaps its step.
#pragma once
#include <cstdint>

#include "kit/lock.h"
#include "kit/socket_op.h"
#include "kit/thread.h"
#include "platform/socket_wait.h"

namespace QAVAPI {

// The platform's wait bit of each kind, in kind order.
constexpr unsigned kWaitBits[kWaitKinds] = {platform::kWaitRead, platform::kWaitWrite, platform::kWaitExcept};

class SocketThread : public Thread {
 public:
  SocketThread() = default;
  ~SocketThread() override;

  virtual void AddOp(SocketOp* op) { (void)op; }
  virtual void RemoveOp(SocketOp* op) { (void)op; }
  // One pass over the registered operations, waiting at most ms.
  virtual void Pump(uint32_t ms) { (void)ms; }

  // thread becomes the global one; its thread starts when threaded.
  static void StartGlobal(bool threaded, SocketThread* thread);
  // Stops and deletes the global thread; on that thread itself it neither
  // waits for itself nor deletes itself under its own feet: the thread
  // deletes its object when its body ends.
  static void StopGlobal();
  static void PumpGlobal(uint32_t ms);
  // Without a global socket thread the op is killed.
  static void AddOpGlobal(SocketOp* op);
  static void RemoveOpGlobal(SocketOp* op);
  static SocketThread* Global();

  // Continues a pending op once; true when it is done (or was finished
  // meanwhile) and leaves the thread.
  static bool CheckOp(SocketOp* op);

  // For tests: the passes of the thread's own loop so far.
  uint64_t PassCount() const { return passes_.load(std::memory_order_relaxed); }

 protected:
  // The longest wait of a pass that no registration can end early.
  static constexpr uint32_t kTimedPassMs = 20;

  void ThreadFunc() override;
  // The wait of one pass of the thread's own loop.
  virtual uint32_t PassWait() const = 0;
  CriticalSection& Lock() { return lock_; }
  static void SetRegistered(SocketOp* op, bool registered);
  static int& WaitPosition(SocketOp* op, int kind) { return op->waitPos_[kind]; }

 private:
  CriticalSection lock_;
  std::atomic<bool> deleteOnExit_{false};
  std::atomic<uint64_t> passes_{0};
};

// The select-based kind when extended, else the polling kind.
SocketThread* MakeSocketThread(bool extended);

}  // namespace QAVAPI
