/*
 * Runs time-out operations when their expiry tick comes, from its own thread or from
 * PumpTimerThread. Expiries that overflow the 32-bit tick wait in the after-wrap index; PassWrap,
 * run under the lock at each add and pump, notices the tick going backwards, runs what is left in
 * the current index and moves the after-wrap entries in. The free functions reach the one instance
 * through a global pointer.
 */
#include "kit/timer_thread.h"

#include <atomic>
#include <vector>

#include "platform/tick.h"

namespace QAVAPI {
namespace {
std::atomic<TimerThread*> g_timer{nullptr};
}  // namespace

TimerThread::TimerThread() = default;

TimerThread::~TimerThread() {
  ScopedLock guard(lock_);
  for (TwoWayMap<uint32_t>* index : {&current_, &afterWrap_}) {
    for (auto& entry : *index) entry.second->Kill();
    index->Clear();
  }
}

void TimerThread::AddOp(AsyncOp* op, uint32_t delayMs) {
  {
    ScopedLock guard(lock_);
    op->SetMode(kModeAsync);
    uint32_t now = platform::GetTickCount();
    // The expiry is counted from a tick after the wrap: the indexes must be
    // past the wrap too, or the new time-out would run with the old index.
    PassWrap(now);
    // The check avoids the overflow itself: now 0xFFFFFF00 plus delay 0x200 wraps to key 0x100,
    // which goes to the after-wrap index.
    if (delayMs > 0xFFFFFFFFu - now) {
      afterWrap_.Insert(now + delayMs, op);
    } else {
      current_.Insert(now + delayMs, op);
    }
  }
  // Wakes the thread from its wait so it recomputes the time until the next expiry with the new
  // entry.
  Signal();
}

void TimerThread::RemoveOp(AsyncOp* op) {
  ScopedLock guard(lock_);
  if (!current_.Erase(op)) afterWrap_.Erase(op);
}

void TimerThread::PassWrap(uint32_t now) {
  // A tick not below the last one means no wrap since the last pass.
  if (now >= lastTick_) return;
  while (!current_.empty()) {
    SmartPtr<AsyncOp> op = current_.begin()->second;
    current_.Erase(current_.begin());
    op->RunAsync(op->GetTimeout());
  }
  current_.Merge(afterWrap_);
  afterWrap_.Clear();
  lastTick_ = now;
}

void TimerThread::Pump() {
  ScopedLock guard(lock_);
  uint32_t now = platform::GetTickCount();
  // Expiries from before the wrap run first, then lastTick_ moves to now and every entry keyed at
  // or below it runs in key order.
  PassWrap(now);
  lastTick_ = now;
  while (!current_.empty() && current_.begin()->first <= lastTick_) {
    SmartPtr<AsyncOp> op = current_.begin()->second;
    current_.Erase(current_.begin());
    op->RunAsync(op->GetTimeout());
  }
}

uint32_t TimerThread::TimeUntilNext() {
  ScopedLock guard(lock_);
  if (!current_.empty()) {
    uint32_t key = current_.begin()->first;
    return key > lastTick_ ? key - lastTick_ : 0;
  }
  return 9u - lastTick_;
}

size_t TimerThread::CurrentCount() {
  ScopedLock guard(lock_);
  return current_.size();
}

size_t TimerThread::AfterWrapCount() {
  ScopedLock guard(lock_);
  return afterWrap_.size();
}

bool TimerThread::HasCurrentKey(uint32_t key) {
  ScopedLock guard(lock_);
  for (auto& entry : current_) {
    if (entry.first == key) return true;
  }
  return false;
}

bool TimerThread::HasAfterWrapKey(uint32_t key) {
  ScopedLock guard(lock_);
  for (auto& entry : afterWrap_) {
    if (entry.first == key) return true;
  }
  return false;
}

void TimerThread::SetLastTick(uint32_t tick) {
  ScopedLock guard(lock_);
  lastTick_ = tick;
}

void TimerThread::ThreadFunc() {
  // The tick is taken once before the first wait, so TimeUntilNext counts from now.
  SetLastTick(platform::GetTickCount());
  for (;;) {
    StopEvent().Wait(TimeUntilNext());
    if (IsStopped()) return;
    Pump();
  }
}

void StartTimerThread(bool threaded) {
  auto* timer = new TimerThread();
  // Unthreaded, the timer runs only when PumpTimerThread is called.
  if (threaded) timer->Start();
  g_timer.store(timer);
}

void StopTimerThread() {
  TimerThread* timer = g_timer.exchange(nullptr);
  if (timer == nullptr) return;
  timer->Stop();
  delete timer;
}

void AddTimerOp(AsyncOp* op, uint32_t delayMs) {
  if (TimerThread* timer = g_timer.load()) {
    timer->AddOp(op, delayMs);
  } else {
    // With no timer the operation is killed at once.
    op->Kill();
  }
}

void RemoveTimerOp(AsyncOp* op) {
  if (TimerThread* timer = g_timer.load()) timer->RemoveOp(op);
}

void PumpTimerThread() {
  if (TimerThread* timer = g_timer.load()) timer->Pump();
}

uint32_t TimerTimeUntilNext() {
  TimerThread* timer = g_timer.load();
  return timer ? timer->TimeUntilNext() : 0xFFFFFFFFu;
}

TimerThread* GlobalTimerThread() { return g_timer.load(); }

}  // namespace QAVAPI
