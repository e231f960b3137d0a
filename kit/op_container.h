// The kit's queue of operations to start or to deliver, drained by the
// pump. Exists from KitCore's construction to its destruction. What the
// kit's own threads queue (deliveries, receives restarting, the steps of
// running operations) goes ahead of the operations that callers start, so a
// caller that starts operations faster than the pump runs them never holds
// up delivery or the report of a closed connection.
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
  // Drains the queue, or until the kit stops; waits up to ms for work only
  // when it is empty on entry.
  void Pump(uint32_t ms);
  // Sleeps without limit while the queue is empty: an idle kit costs no
  // wake-ups. Add and Wake end the sleep.
  void WaitForWork();
  // Ends a pending wait at once (used when the pump is asked to stop).
  void Wake() { wakeUp_.Set(); }

 private:
  void Handle(AsyncOp* op);
  // Handles queued operations until the queue is empty or until() is true.
  template <typename Action, typename Until>
  void Drain(ScopedLock& guard, Action action, Until until);

  bool Empty() const { return kitQueue_.empty() && callerQueue_.empty(); }
  template <typename Action>
  void HandleFront(ScopedLock& guard, std::deque<SmartPtr<AsyncOp>>& queue, Action& action);

  CriticalSection lock_;
  Event wakeUp_;
  std::deque<SmartPtr<AsyncOp>> kitQueue_;     // queued by the kit's threads
  std::deque<SmartPtr<AsyncOp>> callerQueue_;  // queued by any other thread
  SmartPtr<AsyncOp> current_;
  // Set when the current operation is added again while the pump handles
  // it: the pump looks at it once more before letting go.
  bool currentAgain_ = false;
};

// Called once by each of the kit's threads as it starts.
void MarkKitThread();

void CreateOpContainer();
void DestroyOpContainer();
void AddToOpContainer(AsyncOp* op);
void PumpOpContainer(uint32_t ms);
void WakeOpContainer();
void WaitForOpContainerWork();

}  // namespace QAVAPI
