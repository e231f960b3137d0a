#include "kit/socket_thread_simple.h"

#include <vector>

namespace QAVAPI {

SocketThreadSimple::~SocketThreadSimple() {
  std::map<SocketOp*, SmartPtr<SocketOp>> ops;
  {
    ScopedLock guard(Lock());
    ops.swap(ops_);
  }
  for (auto& entry : ops) {
    SetRegistered(entry.first, false);
    entry.second->Kill();
  }
}

void SocketThreadSimple::AddOp(SocketOp* op) {
  ScopedLock guard(Lock());
  bool wasIdle = ops_.empty();
  ops_[op] = op;
  SetRegistered(op, true);
  // An idle thread sleeps without limit; the first registration wakes it.
  if (wasIdle) StopEvent().Set();
}

void SocketThreadSimple::RemoveOp(SocketOp* op) {
  ScopedLock guard(Lock());
  ops_.erase(op);
  SetRegistered(op, false);
}

void SocketThreadSimple::Pump(uint32_t ms) {
  bool idle;
  {
    ScopedLock guard(Lock());
    // A step may register or unregister ops; the pass works on a copy.
    std::vector<SmartPtr<SocketOp>> pass;
    pass.reserve(ops_.size());
    for (auto& entry : ops_) pass.push_back(entry.second);
    for (SmartPtr<SocketOp>& op : pass) {
      if (ops_.count(op.get()) != 0 && CheckOp(op)) ops_.erase(op.get());
    }
    idle = ops_.empty();
  }
  // The wait is outside the lock: a registration from the pump never
  // waits for a whole pass plus its sleep. With nothing registered the
  // thread waits as long as it was asked (without limit on its own loop).
  if (ms > 0) StopEvent().Wait(idle || ms < 20 ? ms : 20);
}

}  // namespace QAVAPI
