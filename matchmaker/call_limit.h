// The longest a blocking call of Lobbyhub, a message-of-the-day request of
// either build and a chat request of Lobbylink wait on the service,
// whatever its servers do.
#pragma once
#include <cstdint>

constexpr uint32_t kMMCallLimitMs = 120000;

// kMMCallLimitMs, or less through "QAV_CALL_LIMIT_MS" (milliseconds); the
// setting never lifts it.
uint32_t mm_call_limit_ms();

// One call's limit, counted from its start: every wait of the call takes
// what is left.
class mm_call_deadline {
 public:
  mm_call_deadline();
  // Milliseconds left, 0 once the limit has passed.
  uint32_t left() const;

 private:
  uint32_t start_;
  uint32_t limit_;
};
