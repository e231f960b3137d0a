/*
 * Implements events on one process-wide mutex. Each event keeps a signalled flag and a list of
 * waiters, and Set notifies every waiter registered on it. WaitAny registers a single condition
 * variable with every event it watches. Wait is WaitAny over one event.
 */
#include "platform/event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {
// One lock for every event keeps wait-any simple and free of lock-order issues.
std::mutex& EventsLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

struct EventWaiter {
  std::condition_variable cv;
};

Event::Event(bool manualReset, bool initialState) : manual_(manualReset), signalled_(initialState) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> guard(EventsLock());
  signalled_ = true;
  for (EventWaiter* waiter : waiters_) waiter->cv.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> guard(EventsLock());
  signalled_ = false;
}

bool Event::Wait(uint32_t ms) {
  Event* self = this;
  return WaitAny(&self, 1, ms) == 0;
}

// The lock is held throughout, except while the condition variable waits.
int Event::WaitAny(Event* const* events, size_t count, uint32_t ms) {
  std::unique_lock<std::mutex> lock(EventsLock());
  auto takeSignalled = [&]() -> int {
    for (size_t i = 0; i < count; ++i) {
      if (events[i]->signalled_) {
        // Only the first signalled event found is taken, so the lowest index wins. It is consumed
        // only when it is auto-reset.
        if (!events[i]->manual_) events[i]->signalled_ = false;
        return static_cast<int>(i);
      }
    }
    return kWaitTimedOut;
  };
  int index = takeSignalled();
  // A poll (ms 0) or an empty list returns at once without registering as a waiter.
  if (index != kWaitTimedOut || ms == 0 || count == 0) return index;

  EventWaiter waiter;
  for (size_t i = 0; i < count; ++i) events[i]->waiters_.push_back(&waiter);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The events are checked again after each wake: another waiter may already have taken the
  // signal, or the wake may be spurious.
  while ((index = takeSignalled()) == kWaitTimedOut) {
    if (ms == kInfinite) {
      waiter.cv.wait(lock);
    } else if (waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last check at the deadline catches a Set that arrived just as the wait timed out.
      index = takeSignalled();
      break;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    auto& list = events[i]->waiters_;
    // The waiter is removed from every event before it goes out of scope, so a later Set never
    // reaches a destroyed condition variable.
    list.erase(std::find(list.begin(), list.end(), &waiter));
  }
  return index;
}

}  // namespace platform
