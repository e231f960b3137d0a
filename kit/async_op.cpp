#include "kit/async_op.h"

#include "kit/op_container.h"
#include "kit/timer_thread.h"
#include "platform/tick.h"

namespace QAVAPI {

AsyncOp::~AsyncOp() = default;

void AsyncOp::SetMode(int mode) {
  if (GetStatus() != QS_Pending) mode_.store(mode, std::memory_order_relaxed);
}

void AsyncOp::SetTimeout(uint32_t ms) {
  if (GetStatus() != QS_Pending) timeout_.store(ms, std::memory_order_relaxed);
}

bool AsyncOp::IsCompletionPending() {
  ScopedLock guard(lock_);
  return completionPending_;
}

void AsyncOp::SetCompletion(Completion* completion) {
  ScopedLock guard(lock_);
  completion_ = completion;
}

SmartPtr<Completion> AsyncOp::GetCompletion() {
  ScopedLock guard(lock_);
  return completion_;
}

bool AsyncOp::ClaimStart() {
  ScopedLock guard(lock_);
  if (status_.load() != QS_Pending || startedRunId_ == runId_) return false;
  startedRunId_ = runId_;
  return true;
}

KitStatus AsyncOp::Run(int mode, uint32_t timeoutMs) {
  {
    ScopedLock guard(lock_);
    if (status_.load() == QS_Pending) return QS_Pending;
    if (completionPending_) return QS_AwaitingCompletion;
    status_.store(QS_Pending, std::memory_order_release);
    ++runId_;
    if (mode != kModeAsync) startedRunId_ = runId_;
    startTick_.store(platform::GetTickCount(), std::memory_order_relaxed);
    timeout_.store(timeoutMs, std::memory_order_relaxed);
    mode_.store(mode, std::memory_order_relaxed);
  }
  if (mode == kModeAsync) {
    AddToOpContainer(this);
  } else {
    SmartPtr<AsyncOp> self(this);
    Execute();
    DeliverCompletion();
  }
  return GetStatus();
}

void AsyncOp::StartAsync() {
  SmartPtr<AsyncOp> self(this);
  Execute();
  if (GetStatus() != QS_Pending) return;
  uint32_t timeout = GetTimeout();
  if (timeout == 0) {
    Finish(QS_TimedOut);
    return;
  }
  if (timeout == kNoTimeout) return;
  SmartPtr<TimeoutOp> timer = new TimeoutOp(this);
  {
    ScopedLock guard(lock_);
    if (status_.load() != QS_Pending || completionPending_) return;
    timeoutOp_ = timer;
  }
  AddTimerOp(timer, timeout);
}

void AsyncOp::Finish(KitStatus status) {
  {
    ScopedLock guard(lock_);
    if (completionPending_) return;
    completionPending_ = true;
    status_.store(status, std::memory_order_release);
  }
  if (IsAsync()) AddToOpContainer(this);
}

bool AsyncOp::FinishInPlace(KitStatus status) {
  ScopedLock guard(lock_);
  if (completionPending_) return false;
  completionPending_ = true;
  status_.store(status, std::memory_order_release);
  return true;
}

void AsyncOp::DeliverCompletion() {
  SmartPtr<AsyncOp> self(this);
  SmartPtr<TimeoutOp> timer;
  SmartPtr<Completion> completion;
  {
    ScopedLock guard(lock_);
    if (!completionPending_) return;
    completionPending_ = false;
    timer = std::move(timeoutOp_);
    completion = completion_;
  }
  if (timer) RemoveTimerOp(timer);
  timer = nullptr;
  Cleanup();
  if (completion) completion->Complete(self);
}

uint32_t AsyncOp::TimeLeft() const {
  if (IsAsync()) return 0;
  uint32_t elapsed = platform::GetTickCount() - GetStartTick();
  uint32_t timeout = GetTimeout();
  return elapsed >= timeout ? 0 : timeout - elapsed;
}

TimeoutOp::TimeoutOp(AsyncOp* target) : target_(target) { SetMode(kModeBlock); }

// Ends the target with status, but only while it is still in the run this
// time-out belongs to: a finished, delivered or re-run target is left alone
// (otherwise it would be delivered a second time). Runs once.
void TimeoutOp::EndTargetRun(KitStatus status) {
  SmartPtr<AsyncOp> target;
  {
    ScopedLock guard(targetLock_);
    target = std::move(target_);
  }
  if (!target) return;
  ScopedLock guard(target->lock_);
  if (target->status_.load() == QS_Pending && !target->completionPending_ &&
      target->timeoutOp_.get() == this) {
    target->Finish(status);
  }
}

void TimeoutOp::Execute() { EndTargetRun(QS_TimedOut); }

void TimeoutOp::Cleanup() { EndTargetRun(QS_Killed); }

}  // namespace QAVAPI
