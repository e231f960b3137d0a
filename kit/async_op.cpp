/*
 * Drives each operation through one run at a time. Run marks the run pending under the lock and
 * bumps runId_. A blocking run then executes and delivers on the caller's thread, while an
 * asynchronous one goes to the operation container. StartAsync executes it and, while it is still
 * pending, arms a TimeoutOp for whichever limit ends first. Finish records the first status of a
 * run and, for asynchronous operations, queues the operation again for delivery. DeliverCompletion
 * drops the timer, runs Cleanup and then calls the completion. TimeoutOp keeps re-arming itself
 * while its target still has time left.
 */
#include "kit/async_op.h"

#include "kit/op_container.h"
#include "kit/timer_thread.h"
#include "platform/tick.h"

namespace QAVAPI {

AsyncOp::~AsyncOp() = default;

void AsyncOp::SetMode(int mode) {
  // All three setters change nothing while a run is pending, so a running operation keeps the
  // limits it started with.
  if (GetStatus() != QS_Pending) mode_.store(mode, std::memory_order_relaxed);
}

void AsyncOp::SetTimeout(uint32_t ms) {
  if (GetStatus() != QS_Pending) timeout_.store(ms, std::memory_order_relaxed);
}

void AsyncOp::SetSilenceLimit(uint32_t ms) {
  if (GetStatus() != QS_Pending) silenceLimit_.store(ms, std::memory_order_relaxed);
}

void AsyncOp::NoteActivity() { lastActivityTick_.store(platform::GetTickCount(), std::memory_order_relaxed); }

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

// Blocking runs pre-claim their run in Run, so only an asynchronous run can be claimed here, and
// only once per runId_.
bool AsyncOp::ClaimStart() {
  ScopedLock guard(lock_);
  if (status_.load() != QS_Pending || startedRunId_ == runId_) return false;
  startedRunId_ = runId_;
  return true;
}

KitStatus AsyncOp::Run(int mode, uint32_t timeoutMs) {
  {
    ScopedLock guard(lock_);
    // A run cannot restart while one is pending or while the previous run's completion has not
    // been delivered yet.
    if (status_.load() == QS_Pending) return QS_Pending;
    if (completionPending_) return QS_AwaitingCompletion;
    status_.store(QS_Pending, std::memory_order_release);
    ++runId_;
    // Blocking runs never pass through the pump, so their start is marked claimed at once.
    if (mode != kModeAsync) startedRunId_ = runId_;
    const uint32_t now = platform::GetTickCount();
    startTick_.store(now, std::memory_order_relaxed);
    lastActivityTick_.store(now, std::memory_order_relaxed);
    timeout_.store(timeoutMs, std::memory_order_relaxed);
    mode_.store(mode, std::memory_order_relaxed);
  }
  if (mode == kModeAsync) {
    AddToOpContainer(this);
  } else {
    // Holding a reference keeps the operation alive through Execute and delivery, even if the
    // caller's last reference is dropped meanwhile.
    SmartPtr<AsyncOp> self(this);
    Execute();
    DeliverCompletion();
  }
  return GetStatus();
}

void AsyncOp::StartAsync() {
  SmartPtr<AsyncOp> self(this);
  Execute();
  // If Execute already ended the run, Finish has queued its delivery and no timer is needed.
  if (GetStatus() != QS_Pending) return;
  uint32_t timeout = GetTimeout();
  // A time limit of 0 ends the run right after its first Execute.
  if (timeout == 0) {
    Finish(QS_TimedOut);
    return;
  }
  // The first timer fires at the smaller of time and silence left; with both unlimited, no timer
  // is armed.
  const uint32_t first = LimitsLeft();
  if (first == kNoTimeout) return;
  SmartPtr<TimeoutOp> timer = new TimeoutOp(this);
  {
    ScopedLock guard(lock_);
    // This is checked again under the lock, because the run may have finished on another thread
    // since Execute returned.
    if (status_.load() != QS_Pending || completionPending_) return;
    timeoutOp_ = timer;
  }
  AddTimerOp(timer, first);
}

void AsyncOp::Finish(KitStatus status) {
  {
    ScopedLock guard(lock_);
    // Only the first finish of a run counts; later calls return without changing the status.
    if (completionPending_) return;
    completionPending_ = true;
    status_.store(status, std::memory_order_release);
  }
  // Blocking runs are delivered by Run itself, so only asynchronous ones go back to the container.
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
  {
    ScopedLock guard(lock_);
    // delivering_ keeps a second concurrent call from running Cleanup twice.
    if (!completionPending_ || delivering_) return;
    delivering_ = true;
    timer = std::move(timeoutOp_);
  }
  if (timer) RemoveTimerOp(timer);
  timer = nullptr;
  // The completion stays pending through the clean-up: whoever asks sees
  // the run ended only once what its clean-up puts in place (a download's
  // file) is there.
  Cleanup();
  SmartPtr<Completion> completion;
  {
    ScopedLock guard(lock_);
    // The flags are cleared before the completion is called, so the completion can start a new
    // run.
    completionPending_ = false;
    delivering_ = false;
    completion = completion_;
  }
  // The completion is called outside the lock and receives the kept reference.
  if (completion) completion->Complete(self);
}

namespace {
// What is left of limitMs counted from tick; kNoTimeout stays unlimited.
uint32_t LeftSince(uint32_t tick, uint32_t limitMs) {
  return limitMs == kNoTimeout ? kNoTimeout : platform::TicksLeft(tick, limitMs);
}
}  // namespace

uint32_t AsyncOp::TimeLeft() const {
  if (IsAsync()) return 0;
  // Unsigned subtraction gives the right elapsed time even when the tick count wraps around.
  uint32_t elapsed = platform::GetTickCount() - GetStartTick();
  uint32_t timeout = GetTimeout();
  // For example, a timeout of 5000 with 1200 elapsed leaves 3800, and 6000 elapsed leaves 0.
  return elapsed >= timeout ? 0 : timeout - elapsed;
}

uint32_t AsyncOp::LimitsLeft() const {
  const uint32_t time = LeftSince(GetStartTick(), GetTimeout());
  const uint32_t silence = LeftSince(lastActivityTick_.load(std::memory_order_relaxed), GetSilenceLimit());
  return time < silence ? time : silence;
}

uint32_t AsyncOp::WaitLeft() const {
  if (IsAsync()) return 0;
  const uint32_t time = TimeLeft();
  const uint32_t silence = LeftSince(lastActivityTick_.load(std::memory_order_relaxed), GetSilenceLimit());
  return time < silence ? time : silence;
}

// Blocking mode means this timer's own Finish never queues it back into the container.
TimeoutOp::TimeoutOp(AsyncOp* target) : target_(target) { SetMode(kModeBlock); }

SmartPtr<AsyncOp> TimeoutOp::TakeTarget() {
  ScopedLock guard(targetLock_);
  return std::move(target_);
}

// Ends the target with status, but only while it is still in the run this
// time-out belongs to: a finished, delivered or re-run target is left alone
// (otherwise it would be delivered a second time). Runs once.
void TimeoutOp::EndTargetRun(KitStatus status) {
  // Taking the target makes every later call return here.
  SmartPtr<AsyncOp> target = TakeTarget();
  if (!target) return;
  ScopedLock guard(target->lock_);
  // Matching timeoutOp_ to this timer proves it belongs to the current run, not to an earlier one.
  if (target->status_.load() == QS_Pending && !target->completionPending_ &&
      target->timeoutOp_.get() == this) {
    target->Finish(status);
  }
}

void TimeoutOp::Execute() {
  SmartPtr<AsyncOp> target = TakeTarget();
  if (!target) return;
  SmartPtr<TimeoutOp> next;
  uint32_t left = 0;
  {
    ScopedLock guard(target->lock_);
    if (target->status_.load() != QS_Pending || target->completionPending_ || target->timeoutOp_.get() != this) {
      return;
    }
    // Without a silence limit the timer ran at the time limit itself.
    if (target->GetSilenceLimit() != kNoTimeout) left = target->LimitsLeft();
    if (left == 0) {
      target->Finish(QS_TimedOut);
      return;
    }
    // The new timer replaces this one on the target, so this one's later clean-up matches nothing.
    next = new TimeoutOp(target);
    target->timeoutOp_ = next;
  }
  AddTimerOp(next, left);
}

void TimeoutOp::Cleanup() { EndTargetRun(QS_Killed); }

}  // namespace QAVAPI
