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

void OpTracker::KillAll() {
  ScopedLock guard(lock_);
  while (!tracked_.empty()) {
    auto first = tracked_.begin();
    SmartPtr<AsyncOp> op = first->second;
    tracked_.Erase(first);
    op->Kill();
  }
}

size_t OpTracker::Size() {
  ScopedLock guard(lock_);
  return tracked_.size();
}

AsyncOp* AsyncOpWithTracker::Track(AsyncOp* op, int param) {
  op->SetCompletion(new TrackerCompletion(this, param));
  return tracker_.Add(op, param);
}

void AsyncOpWithTracker::OnTrackedOpDone(AsyncOp* op, int param) {
  if (GetStatus() == QS_Pending && tracker_.Remove(op)) HandleTrackedOp(op, param);
}

}  // namespace QAVAPI
