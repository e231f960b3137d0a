/*
 * Tests the tick clock's settable offset, which both GetTickCount and timeGetTime read, including
 * a wrap past 32 bits. It also covers freezing the clock so sleeps do not move it, and the
 * counting of timer-period requests. TearDown resets the offset, so each test starts from the real
 * clock.
 */
#include "platform/tick.h"

#include <gtest/gtest.h>

namespace {

class TickTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::ResetTickOffset(); }
};

TEST_F(TickTest, OffsetMovesBothClocksAcrossTheWrap) {
  // 0xFFFFFFF0 is 16 ticks below the 32-bit wrap. Advancing by 0x20 carries the reading past zero,
  // so after is small, and unsigned after - before still comes to at least 0x20.
  platform::SetTickCount(0xFFFFFFF0u);
  uint32_t before = platform::GetTickCount();
  EXPECT_GE(before, 0xFFFFFFF0u);
  platform::AdvanceTickCount(0x20);
  uint32_t after = platform::timeGetTime();
  EXPECT_LT(after, 0x1000u) << "wrapped";
  EXPECT_GE(after - before, 0x20u);
}

TEST_F(TickTest, FreezeHoldsTheValue) {
  // Once frozen, real time passing in Sleep leaves the reading at 1000, but AdvanceTickCount still
  // adds to it: 1000 + 10000 = 11000.
  platform::FreezeTickCount(1000);
  platform::Sleep(5);
  EXPECT_EQ(platform::GetTickCount(), 1000u);
  platform::AdvanceTickCount(10000);
  EXPECT_EQ(platform::GetTickCount(), 11000u);
}

TEST_F(TickTest, TimerPeriodRequestsAreCounted) {
  int base = platform::TimerPeriodRequests();
  EXPECT_EQ(platform::timeBeginPeriod(1), 0u);
  EXPECT_EQ(platform::TimerPeriodRequests(), base + 1);
  EXPECT_EQ(platform::timeEndPeriod(1), 0u);
  EXPECT_EQ(platform::TimerPeriodRequests(), base);
}

}  // namespace
