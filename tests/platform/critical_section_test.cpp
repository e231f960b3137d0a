/*
 * Checks that platform::CriticalSection can be re-entered by its owner and excludes other threads
 * until every Enter is matched by a Leave. Also checks that the Interlocked helpers return the new
 * value and add atomically.
 */
#include "platform/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/interlocked.h"

namespace {

TEST(CriticalSection, OwnerReentersAndOthersWaitUntilFullyLeft) {
  platform::CriticalSection lock;
  lock.Enter();
  lock.Enter();
  std::atomic<bool> otherGotIn{false};
  // TryEnter is tried from another thread because the owner's own TryEnter would simply re-enter.
  std::thread other([&] {
    otherGotIn = lock.TryEnter();
    if (otherGotIn) lock.Leave();
  });
  other.join();
  EXPECT_FALSE(otherGotIn);
  lock.Leave();
  std::thread stillHeld([&] {
    otherGotIn = lock.TryEnter();
    if (otherGotIn) lock.Leave();
  });
  stillHeld.join();
  EXPECT_FALSE(otherGotIn) << "left once, entered twice: still owned";
  lock.Leave();
  std::thread free([&] {
    otherGotIn = lock.TryEnter();
    if (otherGotIn) lock.Leave();
  });
  free.join();
  EXPECT_TRUE(otherGotIn);
}

TEST(Interlocked, ReturnsNewValueAcrossThreads) {
  std::atomic<int32_t> counter{0};
  EXPECT_EQ(platform::InterlockedIncrement(counter), 1);
  EXPECT_EQ(platform::InterlockedDecrement(counter), 0);
  EXPECT_EQ(platform::InterlockedDecrement(counter), -1);
  counter = 0;
  // Two threads each add 10000, so any lost update would leave less than 20000.
  std::thread a([&] { for (int i = 0; i < 10000; ++i) platform::InterlockedIncrement(counter); });
  std::thread b([&] { for (int i = 0; i < 10000; ++i) platform::InterlockedIncrement(counter); });
  a.join();
  b.join();
  EXPECT_EQ(counter.load(), 20000);
}

}  // namespace
