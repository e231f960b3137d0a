/*
 * Supplies the auth code's current time, from the system clock unless a test has pinned a value.
 */
#include "kit/auth/auth_clock.h"

#include <atomic>
#include <ctime>

namespace QAVAPI {
namespace {

std::atomic<bool> g_fixed{false};
std::atomic<int32_t> g_fixedSeconds{0};

}  // namespace

int32_t AuthTimeNow() {
  if (g_fixed.load(std::memory_order_acquire)) return g_fixedSeconds.load(std::memory_order_relaxed);
  return static_cast<int32_t>(std::time(nullptr));
}

void SetAuthTimeForTest(int32_t seconds) {
  g_fixedSeconds.store(seconds, std::memory_order_relaxed);
  // The value is stored before the flag is released, so a reader whose acquire load sees the flag
  // also sees that value.
  g_fixed.store(true, std::memory_order_release);
}

void ClearAuthTimeForTest() { g_fixed.store(false, std::memory_order_release); }

}  // namespace QAVAPI
