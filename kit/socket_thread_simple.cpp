#include "kit/socket_thread_simple.h"

#include <algorithm>
#include <vector>

#include "platform/tick.h"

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
  ops_[op] = op;
  SetRegistered(op, true);
  // The wait under way does not know the new op's socket.
  if (waiting_) {
    waiting_ = false;
    wakeUp_.Signal();
  }
}

void SocketThreadSimple::RemoveOp(SocketOp* op) {
  ScopedLock guard(Lock());
  ops_.erase(op);
  SetRegistered(op, false);
}

void SocketThreadSimple::Pump(uint32_t ms) {
  std::vector<platform::SocketWait> waits;
  bool wakeable = wakeUp_.Usable();
  bool idle;
  {
    ScopedLock guard(Lock());
    waiting_ = false;
    // A step may register or unregister ops; the pass works on a copy.
    std::vector<SmartPtr<SocketOp>> pass;
    pass.reserve(ops_.size());
    for (auto& entry : ops_) pass.push_back(entry.second);
    for (SmartPtr<SocketOp>& op : pass) {
      if (ops_.count(op.get()) != 0 && CheckOp(op)) ops_.erase(op.get());
    }
    if (ms == 0) return;
    // Without a wake-up socket nothing could end an unlimited wait.
    idle = ops_.empty() && wakeable;
    waits.reserve(ops_.size() + 1);
    if (wakeable) waits.push_back(platform::SocketWait{wakeUp_.Handle(), platform::kWaitRead, 0});
    for (auto& entry : ops_) {
      SmartPtr<AsyncSocket> socket = entry.second->GetSocket();
      platform::SocketHandle handle = socket ? socket->GetHandle() : platform::kInvalidSocket;
      unsigned want = 0;
      for (int kind = 0; kind < kWaitKinds; ++kind) {
        if (entry.second->WaitsFor(kind)) want |= kWaitBits[kind];
      }
      // An op without a socket to wait on is still continued every pass.
      if (handle != platform::kInvalidSocket && want != 0) waits.push_back(platform::SocketWait{handle, want, 0});
    }
    waiting_ = true;
  }
  // The wait is outside the lock: a registration from the pump never waits
  // for a whole pass plus its wait. With nothing registered the thread
  // waits as long as it was asked (without limit on its own loop).
  uint32_t wait = idle ? ms : std::min(ms, kTimedPassMs);
  int ready = platform::WaitSockets(waits.data(), waits.size(), wait);
  if (ready < 0) {
    // Never spin on a wait that fails at once.
    platform::Sleep(std::min(wait, kTimedPassMs));
    return;
  }
  if (wakeable && waits[0].ready != 0) wakeUp_.Drain();
}

}  // namespace QAVAPI
