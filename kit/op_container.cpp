#include "kit/op_container.h"

#include <atomic>

#include "kit/kit_core.h"

namespace QAVAPI {
namespace {
std::atomic<AsyncOpContainer*> g_container{nullptr};
thread_local bool t_kitThread = false;
}  // namespace

void MarkKitThread() { t_kitThread = true; }

void AsyncOpContainer::Add(AsyncOp* op) {
  ScopedLock guard(lock_);
  if (op == current_.get()) {
    currentAgain_ = true;
    return;
  }
  bool wasEmpty = Empty();
  (t_kitThread ? kitQueue_ : callerQueue_).push_back(op);
  if (wasEmpty) wakeUp_.Set();
}

void AsyncOpContainer::Handle(AsyncOp* op) {
  if (op->ClaimStart()) op->StartAsync();
  if (op->IsCompletionPending()) op->DeliverCompletion();
}

void AsyncOpContainer::Pump(uint32_t ms) {
  ScopedLock guard(lock_);
  if (Empty()) {
    guard.Release();
    wakeUp_.Wait(ms);
    guard.Enter();
  }
  // A stop ends the drain after the operation at hand: a peer that answers
  // every step at once would otherwise keep it going, and the stop delivers
  // what is left.
  Drain(guard, [this](AsyncOp* op) { Handle(op); }, [] { return KitCore::Stopping(); });
}

void AsyncOpContainer::WaitForWork() {
  {
    ScopedLock guard(lock_);
    if (!Empty()) return;
  }
  wakeUp_.Wait(platform::kInfinite);
}

AsyncOpContainer::~AsyncOpContainer() {
  ScopedLock guard(lock_);
  Drain(
      guard,
      [](AsyncOp* op) {
        if (op->GetStatus() == QS_Pending) op->Kill();
        op->DeliverCompletion();
      },
      [] { return false; });
}

template <typename Action, typename Until>
void AsyncOpContainer::Drain(ScopedLock& guard, Action action, Until until) {
  while (!Empty()) {
    // Whatever the kit's threads have queued so far, then one operation
    // that a caller started.
    for (size_t round = kitQueue_.size(); round > 0 && !kitQueue_.empty(); --round) {
      if (until()) return;
      HandleFront(guard, kitQueue_, action);
    }
    if (until()) return;
    if (!callerQueue_.empty()) HandleFront(guard, callerQueue_, action);
  }
}

template <typename Action>
void AsyncOpContainer::HandleFront(ScopedLock& guard, std::deque<SmartPtr<AsyncOp>>& queue, Action& action) {
  current_ = std::move(queue.front());
  queue.pop_front();
  SmartPtr<AsyncOp> op = current_;
  do {
    currentAgain_ = false;
    guard.Release();
    action(op);
    guard.Enter();
  } while (currentAgain_);
  current_ = nullptr;
  // The last reference may go here: never destroy an operation under the queue lock.
  guard.Release();
  op = nullptr;
  guard.Enter();
}

void CreateOpContainer() { g_container.store(new AsyncOpContainer()); }

void DestroyOpContainer() {
  // The instance stays reachable while it delivers: completions queue into it.
  delete g_container.load();
  g_container.store(nullptr);
}

void AddToOpContainer(AsyncOp* op) {
  if (AsyncOpContainer* container = g_container.load()) container->Add(op);
}

void PumpOpContainer(uint32_t ms) {
  if (AsyncOpContainer* container = g_container.load()) container->Pump(ms);
}

void WakeOpContainer() {
  if (AsyncOpContainer* container = g_container.load()) container->Wake();
}

void WaitForOpContainerWork() {
  if (AsyncOpContainer* container = g_container.load()) container->WaitForWork();
}

}  // namespace QAVAPI
