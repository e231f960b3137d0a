#include "kit/op_container.h"

#include <atomic>

namespace QAVAPI {
namespace {
std::atomic<AsyncOpContainer*> g_container{nullptr};
}  // namespace

void AsyncOpContainer::Add(AsyncOp* op) {
  ScopedLock guard(lock_);
  if (op == current_.get()) {
    currentAgain_ = true;
    return;
  }
  queue_.push_back(op);
  if (queue_.size() == 1) wakeUp_.Set();
}

void AsyncOpContainer::Handle(AsyncOp* op) {
  if (op->ClaimStart()) op->StartAsync();
  if (op->IsCompletionPending()) op->DeliverCompletion();
}

void AsyncOpContainer::Pump(uint32_t ms) {
  ScopedLock guard(lock_);
  if (queue_.empty()) {
    guard.Release();
    wakeUp_.Wait(ms);
    guard.Enter();
  }
  while (!queue_.empty()) {
    current_ = std::move(queue_.front());
    queue_.pop_front();
    do {
      currentAgain_ = false;
      SmartPtr<AsyncOp> op = current_;
      guard.Release();
      Handle(op);
      guard.Enter();
    } while (currentAgain_);
  }
  current_ = nullptr;
}

AsyncOpContainer::~AsyncOpContainer() {
  ScopedLock guard(lock_);
  while (!queue_.empty()) {
    current_ = std::move(queue_.front());
    queue_.pop_front();
    do {
      currentAgain_ = false;
      SmartPtr<AsyncOp> op = current_;
      guard.Release();
      if (op->GetStatus() == QS_Pending) op->Kill();
      op->DeliverCompletion();
      guard.Enter();
    } while (currentAgain_);
  }
  current_ = nullptr;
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

}  // namespace QAVAPI
