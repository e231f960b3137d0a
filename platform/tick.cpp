/*
 * Gives a 32-bit millisecond count from the steady clock plus an offset that tests shift. A frozen
 * value takes its place until ResetTickOffset. Timer period requests are only counted, and Sleep
 * waits on the real clock, unaffected by either.
 */
#include "platform/tick.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {
std::atomic<uint32_t> g_offset{0};
std::atomic<int> g_periods{0};
std::atomic<bool> g_frozen{false};
std::atomic<uint32_t> g_frozenValue{0};

uint32_t RawTick() {
  using namespace std::chrono;
  // Truncating to 32 bits wraps the count about every 49.7 days.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

uint32_t GetTickCount() {
  if (g_frozen.load(std::memory_order_acquire)) return g_frozenValue.load(std::memory_order_relaxed);
  return RawTick() + g_offset.load(std::memory_order_relaxed);
}

void FreezeTickCount(uint32_t value) {
  g_frozenValue.store(value, std::memory_order_relaxed);
  g_frozen.store(true, std::memory_order_release);
}

// Unsigned wrap makes this exact: with a raw tick of 5000, setting 100 stores 100 - 5000 modulo
// 2^32, and GetTickCount adds back to 100.
void SetTickCount(uint32_t value) { g_offset.store(value - RawTick(), std::memory_order_relaxed); }

void AdvanceTickCount(uint32_t ms) {
  // Both values move, so an advance counts whether the tick is frozen or not.
  g_frozenValue.fetch_add(ms, std::memory_order_relaxed);
  g_offset.fetch_add(ms, std::memory_order_relaxed);
}

void ResetTickOffset() {
  // Unfreezing also drops the offset, so the tick returns to the raw clock.
  g_frozen.store(false, std::memory_order_release);
  g_offset.store(0, std::memory_order_relaxed);
}

uint32_t timeBeginPeriod(uint32_t) {
  g_periods.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

uint32_t timeEndPeriod(uint32_t) {
  g_periods.fetch_sub(1, std::memory_order_relaxed);
  return 0;
}

int TimerPeriodRequests() { return g_periods.load(std::memory_order_relaxed); }

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
