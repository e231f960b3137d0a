/*
 * Tracks, per wait kind, parallel handle and op arrays plus a handle-to-op index. Pump copies the
 * handles into a wait set under the lock, waits without it, then continues each ready handle's op
 * through CheckOp and removes finished ones by swapping the last entry into their slot. A usable
 * wake-up handle sits in the read array, so AddOp and RemoveOp can cut a wait short.
 */
#include "kit/socket_thread_ex.h"

#include <algorithm>

#include "platform/tick.h"

namespace QAVAPI {
namespace {
constexpr size_t kInitialCapacity = 64;
}  // namespace

SocketThreadEx::SocketThreadEx() : wakeable_(wakeUp_.Usable()) {
  for (Kind& kind : kinds_) {
    kind.handles.reserve(kInitialCapacity);
    kind.ops.reserve(kInitialCapacity);
  }
  // This entry has no op and no index entry, so Pump skips it when it becomes ready.
  if (wakeable_) Append(kinds_[kWaitForRead], wakeUp_.Handle(), nullptr);
}

SocketThreadEx::~SocketThreadEx() {
  // The arrays also hold ops that a newer one replaced in an index.
  std::map<SocketOp*, SmartPtr<SocketOp>> registered;
  {
    ScopedLock guard(Lock());
    for (Kind& kind : kinds_) {
      for (SmartPtr<SocketOp>& op : kind.ops) {
        // An op waiting for several kinds appears in several arrays; the map kills each op once,
        // after the lock is released.
        if (op && op->IsRegistered()) registered[op.get()] = op;
      }
    }
  }
  for (auto& entry : registered) {
    SetRegistered(entry.first, false);
    entry.second->Kill();
  }
}

void SocketThreadEx::Append(Kind& kind, platform::SocketHandle handle, SocketOp* op) {
  if (kind.handles.size() == kind.handles.capacity()) {
    size_t grown = kind.handles.capacity() * 2;
    // Both arrays grow together, doubling and reaching at least 32: a full capacity of 64 becomes
    // 128.
    if (grown < 32) grown = 32;
    kind.handles.reserve(grown);
    kind.ops.reserve(grown);
  }
  kind.handles.push_back(handle);
  kind.ops.push_back(op);
}

void SocketThreadEx::EraseIndexEntry(Kind& kind, platform::SocketHandle handle, SocketOp* op) {
  // A newer op on the same handle owns the entry now; it stays.
  auto it = kind.index.find(handle);
  if (it != kind.index.end() && it->second.get() == op) kind.index.erase(it);
}

void SocketThreadEx::AddOp(SocketOp* op) {
  ScopedLock guard(Lock());
  platform::SocketHandle handle = op->Socket() ? op->Socket()->GetHandle() : platform::kInvalidSocket;
  for (int k = 0; k < kWaitKinds; ++k) {
    if (!op->WaitsFor(k) || WaitPosition(op, k) != -1) continue;
    Kind& kind = kinds_[k];
    // A newer op on the same handle takes over the index entry.
    kind.index[handle] = op;
    WaitPosition(op, k) = static_cast<int>(kind.handles.size());
    Append(kind, handle, op);
  }
  SetRegistered(op, true);
  Signal();
}

void SocketThreadEx::RemoveFromSets(SocketOp* op, int handledKind) {
  ScopedLock guard(Lock());
  SmartPtr<SocketOp> keep(op);
  for (int k = 0; k < kWaitKinds; ++k) {
    int position = WaitPosition(op, k);
    if (position == -1) continue;
    Kind& kind = kinds_[k];
    size_t pos = static_cast<size_t>(position);
    // For the handled kind, Pump erases the index entry itself, using the handle it waited on.
    if (k != handledKind) EraseIndexEntry(kind, kind.handles[pos], op);
    size_t last = kind.handles.size() - 1;
    // Swap removal: with 5 entries and pos 1, the entry at 4 moves to slot 1 and its op's position
    // becomes 1.
    if (pos != last) {
      kind.handles[pos] = kind.handles[last];
      kind.ops[pos] = std::move(kind.ops[last]);
      if (kind.ops[pos]) WaitPosition(kind.ops[pos], k) = position;
    }
    kind.handles.pop_back();
    kind.ops.pop_back();
    WaitPosition(op, k) = -1;
  }
  SetRegistered(op, false);
  Signal();
}

void SocketThreadEx::RemoveOp(SocketOp* op) { RemoveFromSets(op, -1); }

void SocketThreadEx::Signal() { wakeUp_.Signal(); }

void SocketThreadEx::Pump(uint32_t ms) {
  // Only the thread that pumps touches the wait set; the arrays need the lock.
  ScopedLock guard(Lock());
  waitSet_.clear();
  waitKind_.clear();
  for (int k = 0; k < kWaitKinds; ++k) {
    for (platform::SocketHandle handle : kinds_[k].handles) {
      waitSet_.push_back(platform::SocketWait{handle, kWaitBits[k], 0});
      waitKind_.push_back(k);
    }
  }
  guard.Release();

  // Without a wake-up handle, a new registration cannot end a wait, so each pass waits at most 20
  // ms.
  if (!wakeable_) ms = std::min(ms, kTimedPassMs);
  int ready = platform::WaitSockets(waitSet_.data(), waitSet_.size(), ms);
  if (ready < 0) {
    // Never spin on a wait that fails at once.
    platform::Sleep(ms < 20 ? ms : 20);
    return;
  }
  if (ready == 0) return;

  guard.Enter();
  for (size_t i = 0; i < waitSet_.size(); ++i) {
    if (waitSet_[i].ready == 0) continue;
    Kind& kind = kinds_[waitKind_[i]];
    // The lookup by handle skips ops removed during the wait; waitSet_ is this thread's own copy,
    // so removals below do not shift it.
    auto it = kind.index.find(waitSet_[i].handle);
    if (it == kind.index.end()) continue;
    SmartPtr<SocketOp> op = it->second;
    if (CheckOp(op)) {
      RemoveFromSets(op, waitKind_[i]);
      EraseIndexEntry(kind, waitSet_[i].handle, op);
    }
  }
  guard.Release();
  // Clears pending wake-ups, so the next wait does not end at once.
  wakeUp_.Drain();
}

size_t SocketThreadEx::WaitCount(int kind) {
  ScopedLock guard(Lock());
  return kinds_[kind].handles.size();
}

SocketOp* SocketThreadEx::WaitingOp(int kind, size_t position) {
  ScopedLock guard(Lock());
  return position < kinds_[kind].ops.size() ? kinds_[kind].ops[position].get() : nullptr;
}

}  // namespace QAVAPI
