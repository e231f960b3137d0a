// The 32-bit millisecond tick count (GetTickCount and timeGetTime read the
// same clock), with a process-wide offset that tests set and advance.
#pragma once
#include <cstdint>

namespace platform {

uint32_t GetTickCount();
inline uint32_t timeGetTime() { return GetTickCount(); }

// Tests: shift the tick count so that it reads value now, or move it on.
void SetTickCount(uint32_t value);
void AdvanceTickCount(uint32_t ms);
// Holds the tick count at value until ResetTickOffset, for exact tests.
void FreezeTickCount(uint32_t value);
void ResetTickOffset();

// Timer resolution requests are counted only; both return 0 (no error).
uint32_t timeBeginPeriod(uint32_t ms);
uint32_t timeEndPeriod(uint32_t ms);
int TimerPeriodRequests();

void Sleep(uint32_t ms);

// What is left of limitMs counted from the tick since; 0 once it is over.
inline uint32_t TicksLeft(uint32_t since, uint32_t limitMs) {
  const uint32_t elapsed = GetTickCount() - since;
  return elapsed >= limitMs ? 0 : limitMs - elapsed;
}

}  // namespace platform
