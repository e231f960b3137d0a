// The kit's one queue of operations to start or to deliver, drained by the
// pump. Exists from KitCore's construction to its destruction.
#pragma once
#include <cstdint>
#include <deque>

#include "kit/async_op.h"
#include "kit/event.h"

namespace QAVAPI {

class AsyncOpContainer {
 public:
  AsyncOpContainer() = default;
  // Kills what never started and delivers everything still queued, on the
  // calling thread, including operations that those completions queue.
  virtual ~AsyncOpContainer();

  void Add(AsyncOp* op);
  // Drains the queue; waits up to ms for work only when it is empty on entry.
  void Pump(uint32_t ms);
  // Sleeps without limit while the queue is empty: an idle kit costs no
  // wake-ups. Add and Wake end the sleep.
  void WaitForWork();
  // Ends a pending wait at once (used when the pump is asked to stop).
  void Wake() { wakeUp_.Set(); }

 private:
  void Handle(AsyncOp* op);
  template <typename Action>
  void Drain(ScopedLock& guard, Action action);

  CriticalSection lock_;
  Event wakeUp_;
  std::deque<SmartPtr<AsyncOp>> queue_;
  SmartPtr<AsyncOp> current_;
  // Set when the current operation is added again while the pump handles
  // it: the pump looks at it once more before letting go.
  bool currentAgain_ = false;
};

void CreateOpContainer();
void DestroyOpContainer();
void AddToOpContainer(AsyncOp* op);
void PumpOpContainer(uint32_t ms);
void WakeOpContainer();
void WaitForOpContainerWork();

}  // namespace QAVAPI
