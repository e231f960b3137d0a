/*
 * Checks platform::Event as the tests use its constructor: the first flag is manual reset, the
 * second is initially signalled. Also covers timed and very long waits, and WaitAny picking the
 * lowest signalled event.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/tick.h"

namespace {

TEST(Event, AutoResetIsConsumedByOneWait) {
  platform::Event e(false, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  platform::Event e(true, false);
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, TimedWaitExpires) {
  platform::Event e(false, false);
  uint32_t start = platform::GetTickCount();
  EXPECT_FALSE(e.Wait(30));
  // 29 rather than 30 allows one millisecond of tick rounding.
  EXPECT_GE(platform::GetTickCount() - start, 29u);
}

// Values near 2^32 must not overflow into an immediate return.
TEST(Event, LongWaitsEndWhenSignalled) {
  // kInfinite and other values near 2^32; each wait must last until the setter fires after 20 ms.
  for (uint32_t ms : {platform::kInfinite, 0xFFFFFFFEu, 0x80000000u}) {
    platform::Event e(false, false);
    std::thread setter([&] {
      platform::Sleep(20);
      e.Set();
    });
    EXPECT_TRUE(e.Wait(ms)) << ms;
    setter.join();
  }
}

TEST(Event, WaitAnyTakesLowestSignalledAndConsumesOnlyIt) {
  platform::Event a(false, false), b(false, true), c(false, true);
  platform::Event* events[] = {&a, &b, &c};
  // a is unsignalled, while b and c are signalled auto-reset; index 1 is returned and only b is
  // consumed.
  EXPECT_EQ(platform::Event::WaitAny(events, 3, 0), 1);
  EXPECT_TRUE(c.Wait(0)) << "the other signalled event is left alone";
  EXPECT_EQ(platform::Event::WaitAny(events, 3, 0), platform::kWaitTimedOut);

  platform::Event manual(true, true), autoReset(false, true);
  platform::Event* mixed[] = {&manual, &autoReset};
  EXPECT_EQ(platform::Event::WaitAny(mixed, 2, 0), 0);
  // The manual-reset event at index 0 wins again, so autoReset is never consumed and stays
  // signalled.
  EXPECT_EQ(platform::Event::WaitAny(mixed, 2, 0), 0) << "manual-reset stays signalled";
  EXPECT_TRUE(autoReset.Wait(0));
}

TEST(Event, WaitAnyWakesOnLaterSet) {
  platform::Event a(false, false), b(false, false);
  std::thread setter([&] {
    platform::Sleep(20);
    b.Set();
  });
  // The initializer-list form of WaitAny, with an infinite wait.
  EXPECT_EQ(platform::Event::WaitAny({&a, &b}, platform::kInfinite), 1);
  setter.join();
}

}  // namespace
