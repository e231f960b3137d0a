/*
 * Tests WorkerThread's start, stop and restart through two subclasses. CountingThread records each
 * run of its body and the thread it runs on, signals running, then hands over to the base Run.
 * ThrowingThread's body throws instead.
 */
#include "adclient/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

class CountingThread : public WorkerThread {
 public:
  std::atomic<int> runs{0};
  std::atomic<uint32_t> bodyId{0};
  platform::Event running{false, false};
  // Runs on the worker thread while the test thread reads the counters, hence the atomics.
  int Run() override {
    ++runs;
    bodyId = platform::CurrentThreadId();
    running.Set();
    return WorkerThread::Run();
  }
};

class ThrowingThread : public WorkerThread {
 public:
  int Run() override { throw std::runtime_error("body failed"); }
};

TEST(WorkerThreadTest, NameDefaultsAndIsKept) {
  EXPECT_EQ(WorkerThread().Name(), "Unnamed_Thread");
  EXPECT_EQ(WorkerThread("player").Name(), "player");
}

TEST(WorkerThreadTest, StopWithoutStartReturnsAtOnce) {
  WorkerThread thread;
  thread.Stop();
  EXPECT_EQ(thread.ThreadId(), 0u);
}

TEST(WorkerThreadTest, StartTwiceRunsOneBodyAndStopEndsIt) {
  CountingThread thread;
  ASSERT_NE(thread.Start(), 0);
  EXPECT_NE(thread.ThreadId(), 0u);
  ASSERT_TRUE(thread.running.Wait(30000));
  EXPECT_EQ(thread.ThreadId(), thread.bodyId.load());
  // A second Start on a running thread still returns non-zero but starts no second body. The test
  // expects an exit code of 1 from the base Run, and a ThreadId of 0 after Stop.
  EXPECT_NE(thread.Start(), 0);
  thread.Stop();
  EXPECT_EQ(thread.runs.load(), 1);
  EXPECT_EQ(thread.ExitCode(), 1);
  EXPECT_EQ(thread.ThreadId(), 0u);
}

TEST(WorkerThreadTest, RestartsAfterStop) {
  CountingThread thread;
  ASSERT_NE(thread.Start(), 0);
  thread.Stop();
  ASSERT_NE(thread.Start(), 0);
  ASSERT_TRUE(thread.running.Wait(30000));
  // The stop event was reset: the second body is still waiting.
  EXPECT_FALSE(thread.StopEvent().Wait(0));
  thread.Stop();
  EXPECT_EQ(thread.runs.load(), 2);
}

TEST(WorkerThreadTest, EscapingExceptionEndsThreadWithMinusOne) {
  platform::Event failed(true, false);
  ThrowingThread thread;
  thread.SetExceptionEvent(&failed);
  ASSERT_NE(thread.Start(), 0);
  ASSERT_TRUE(failed.Wait(30000));
  thread.Stop();
  EXPECT_EQ(thread.ExitCode(), -1);
}

// Deleted without Stop, so the destructor must end the body before the object is freed.
TEST(WorkerThreadTest, DestructorStopsRunningThread) {
  auto* thread = new CountingThread;
  ASSERT_NE(thread->Start(), 0);
  ASSERT_TRUE(thread->running.Wait(30000));
  delete thread;
}

}  // namespace
