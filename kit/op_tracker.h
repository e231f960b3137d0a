// Compound operations: sub-operations started through Track report back to
// HandleTrackedOp with their step parameter; Cleanup kills what remains.
#pragma once
#include <vector>

#include "kit/async_op.h"
#include "kit/two_way_map.h"

namespace QAVAPI {

class OpTracker {
 public:
  AsyncOp* Add(SmartPtr<AsyncOp> op, int param);
  bool Remove(AsyncOp* op);
  // Erases each entry before killing its operation, so late reports find
  // nothing; returns the operations it killed.
  std::vector<SmartPtr<AsyncOp>> KillAll();
  size_t Size();

 private:
  CriticalSection lock_;
  TwoWayMap<int> tracked_;
};

class AsyncOpWithTracker : public AsyncOp {
 public:
  // Points op's completion back at this tracker with param, and indexes it.
  AsyncOp* Track(AsyncOp* op, int param);
  void OnTrackedOpDone(AsyncOp* op, int param);
  size_t TrackedCount() { return tracker_.Size(); }

 protected:
  void Cleanup() override { tracker_.KillAll(); }
  // A Cleanup that also delivers what it killed here and now, so that
  // their own clean-up (a file put in place) is done before this
  // operation's completion runs. Its operations are delivered on the same
  // thread as it (the pump, or a blocking caller).
  void SettleTracked();
  // Forgets an op that was tracked but never started.
  bool Untrack(AsyncOp* op) { return tracker_.Remove(op); }
  virtual bool HandleTrackedOp(AsyncOp* op, int param) {
    (void)op;
    (void)param;
    return false;
  }

 private:
  OpTracker tracker_;
};

class TrackerCompletion : public Completion {
 public:
  TrackerCompletion(AsyncOpWithTracker* tracker, int param) : tracker_(tracker), param_(param) {}
  void Complete(SmartPtr<AsyncOp> op) override { tracker_->OnTrackedOpDone(op, param_); }

 private:
  SmartPtr<AsyncOpWithTracker> tracker_;
  int param_;
};

}  // namespace QAVAPI
