// Event objects: auto-reset (a successful wait consumes the signal) and
// manual-reset (signalled until reset), with waits on one or on several.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;  // wait without limit
constexpr int kWaitTimedOut = -1;

struct EventWaiter;

class Event {
 public:
  Event(bool manualReset, bool initialState);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits up to ms milliseconds (0 polls, kInfinite waits without limit).
  // True when the event was signalled (and consumed, if auto-reset).
  bool Wait(uint32_t ms);
  // Waits until one of the events is signalled. Returns the lowest signalled
  // index (only that event is consumed) or kWaitTimedOut.
  static int WaitAny(Event* const* events, size_t count, uint32_t ms);
  static int WaitAny(const std::vector<Event*>& events, uint32_t ms) {
    return WaitAny(events.data(), events.size(), ms);
  }

 private:
  bool manual_;
  bool signalled_;
  std::vector<EventWaiter*> waiters_;
};

}  // namespace platform
