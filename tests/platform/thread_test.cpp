/*
 * Checks platform::Thread: an unstarted thread has Id 0, Start succeeds only once, Join may be
 * called twice, the Id the owner sees matches CurrentThreadId inside the thread, and a thread
 * joining itself returns.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/event.h"

namespace {

TEST(Thread, RunsJoinsAndHasItsOwnId) {
  platform::Thread t;
  EXPECT_EQ(t.Id(), 0u);
  std::atomic<uint32_t> id{0};
  ASSERT_TRUE(t.Start([&] { id = platform::CurrentThreadId(); }));
  EXPECT_FALSE(t.Start([] {})) << "started once";
  t.Join();
  t.Join();
  EXPECT_NE(id.load(), 0u);
  EXPECT_EQ(id.load(), t.Id()) << "the owner knows the id the thread sees";
  EXPECT_NE(id.load(), platform::CurrentThreadId());
  EXPECT_EQ(platform::CurrentThreadId(), platform::CurrentThreadId());
}

TEST(Thread, JoinOnItselfNeitherDeadlocksNorTerminates) {
  auto t = std::make_unique<platform::Thread>();
  platform::Event done(true, false);
  platform::Thread* self = t.get();
  ASSERT_TRUE(t->Start([&] {
    // The thread joins itself; the test expects this call to return without deadlocking or ending
    // the process, and done is set only after it returns.
    self->Join();
    done.Set();
  }));
  ASSERT_TRUE(done.Wait(30000));
  // Destroying the Thread after its body joined itself must not end the process either.
  t.reset();
}

}  // namespace
