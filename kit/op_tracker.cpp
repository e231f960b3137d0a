/*
 * Holds a compound operation's sub-operations in a map indexed by step parameter and by operation,
 * under one lock. Track points each sub-operation's completion at OnTrackedOpDone, which calls
 * HandleTrackedOp only while the owner is pending and the entry was still there to remove.
 */
#include "kit/op_tracker.h"

namespace QAVAPI {

AsyncOp* OpTracker::Add(SmartPtr<AsyncOp> op, int param) {
  ScopedLock guard(lock_);
  tracked_.Insert(param, op);
  return op;
}

bool OpTracker::Remove(AsyncOp* op) {
  ScopedLock guard(lock_);
  return tracked_.Erase(op);
}

std::vector<SmartPtr<AsyncOp>> OpTracker::KillAll() {
  std::vector<SmartPtr<AsyncOp>> killed;
  ScopedLock guard(lock_);
  killed.reserve(tracked_.size());
  while (!tracked_.empty()) {
    auto first = tracked_.begin();
    killed.push_back(first->second);
    tracked_.Erase(first);
    killed.back()->Kill();
  }
  return killed;
}

size_t OpTracker::Size() {
  ScopedLock guard(lock_);
  return tracked_.size();
}

AsyncOp* AsyncOpWithTracker::Track(AsyncOp* op, int param) {
  op->SetCompletion(new TrackerCompletion(this, param));
  return tracker_.Add(op, param);
}

void AsyncOpWithTracker::SettleTracked() {
  // Outside the tracker's lock: a delivery reports back to this tracker.
  for (const SmartPtr<AsyncOp>& op : tracker_.KillAll()) op->DeliverCompletion();
}

void AsyncOpWithTracker::OnTrackedOpDone(AsyncOp* op, int param) {
  // Remove succeeds once per entry, so a second report, or one that comes after KillAll, is
  // dropped.
  if (GetStatus() == QS_Pending && tracker_.Remove(op)) HandleTrackedOp(op, param);
}

}  // namespace QAVAPI
