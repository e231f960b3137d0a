#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "kit/kit_core.h"
#include "kit/timer_thread.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "tests/kit/kit_test_util.h"

namespace {
using namespace kittest;

// Starts one more asynchronous operation from its completion.
struct Spawner : Completion {
  SmartPtr<AsyncOp> spawned;
  SmartPtr<RecordingCompletion> spawnedDone = new RecordingCompletion();
  void Complete(SmartPtr<AsyncOp>) override {
    if (spawned) return;
    spawned = new CountingOp();
    spawned->SetCompletion(spawnedDone);
    spawned->RunAsync();
  }
};

TEST(Shutdown, DeliversEverythingWithKilledOnTheStoppingThread) {
  auto core = std::make_unique<KitCore>(true, true, false);
  SmartPtr<RecordingCompletion> timedDone = new RecordingCompletion();
  SmartPtr<CountingOp> timed = new CountingOp();
  timed->SetCompletion(timedDone);
  timed->RunAsync(600000);

  SmartPtr<CountingOp> plain = new CountingOp();
  SmartPtr<Spawner> spawner = new Spawner();
  plain->SetCompletion(spawner);
  plain->RunAsync(600000);

  // Let the pump start both, so they are running when the kit stops.
  for (int i = 0; i < 30000 && (timed->executed == 0 || plain->executed == 0); ++i) platform::Sleep(2);
  ASSERT_EQ(timed->executed.load(), 1);

  uint32_t self = platform::CurrentThreadId();
  core.reset();
  EXPECT_EQ(timedDone->Statuses(), std::vector<KitStatus>{QS_Killed});
  EXPECT_EQ(timedDone->ThreadId(), self);
  EXPECT_EQ(plain->GetStatus(), QS_Killed);
  ASSERT_TRUE(spawner->spawned);
  EXPECT_EQ(spawner->spawnedDone->Statuses(), std::vector<KitStatus>{QS_Killed});
  EXPECT_EQ(spawner->spawnedDone->ThreadId(), self);
}

// Destroys core on a thread of its own: true when that ended within ms.
// Then release lets a pump that ignores the stop end too.
bool StoppedWithin(std::unique_ptr<KitCore>& core, uint32_t ms, const std::function<void()>& release) {
  platform::Event stopped(true, false);
  platform::Thread stopper;
  if (!stopper.Start([&] {
        core.reset();
        stopped.Set();
      })) {
    return false;
  }
  const bool ended = stopped.Wait(ms);
  release();
  stopper.Join();
  return ended;
}

// The tick stands still, so the pump's slice would never run out: only a
// stop that wakes the pump, which then looks at its flag, ends it.
TEST(Shutdown, StopEndsThePumpsSliceAfterTheWaitUnderWay) {
  platform::FreezeTickCount(1000);
  auto core = std::make_unique<KitCore>(true, true, false);
  SmartPtr<FinishingOp> op = new FinishingOp();
  SmartPtr<RecordingCompletion> done = new RecordingCompletion();
  op->SetCompletion(done);
  op->RunAsync();
  ASSERT_TRUE(done->WaitDelivered(60000));  // the pump is inside its slice now
  EXPECT_TRUE(StoppedWithin(core, 60000, [] { platform::ResetTickOffset(); }))
      << "the stop waited for the pump's slice";
}

// Starts a new operation from every successful delivery, as a download
// starts the receive of the next line of a peer that never stops sending:
// the queue is never empty. A killed delivery ends it.
struct Rerunner : Completion {
  std::atomic<bool> giveUp{false};
  std::atomic<int> runs{0};
  platform::Event running{true, false};
  void Complete(SmartPtr<AsyncOp> op) override {
    if (op->GetStatus() != QS_Success || giveUp) return;
    if (++runs == 2) running.Set();
    SmartPtr<AsyncOp> next = new FinishingOp();
    next->SetCompletion(this);
    next->RunAsync();
  }
};

TEST(Shutdown, StopEndsAPumpThatAlwaysHasWork) {
  auto core = std::make_unique<KitCore>(true, true, false);
  SmartPtr<FinishingOp> op = new FinishingOp();
  SmartPtr<Rerunner> rerunner = new Rerunner();
  op->SetCompletion(rerunner);
  op->RunAsync();
  ASSERT_TRUE(rerunner->running.Wait(60000));
  EXPECT_TRUE(StoppedWithin(core, 10000, [&] { rerunner->giveUp = true; }))
      << "the stop waited for the queue to run empty";
}

TEST(Shutdown, QueuedButNeverStartedIsKilledNotStarted) {
  auto core = std::make_unique<KitCore>(false, false, false);
  SmartPtr<CountingOp> op = new CountingOp();
  SmartPtr<RecordingCompletion> done = new RecordingCompletion();
  op->SetCompletion(done);
  op->RunAsync();
  core.reset();
  EXPECT_EQ(op->executed.load(), 0);
  EXPECT_EQ(done->Statuses(), std::vector<KitStatus>{QS_Killed});
}

TEST(Shutdown, AFiredTimeoutOfAnAlreadyDeliveredRunKillsNothing) {
  platform::FreezeTickCount(1000);
  auto core = std::make_unique<KitCore>(false, false, false);
  SmartPtr<CountingOp> op = new CountingOp();
  SmartPtr<RecordingCompletion> done = new RecordingCompletion();
  op->SetCompletion(done);
  op->RunAsync(10);
  core->Pump(0);
  platform::AdvanceTickCount(20);
  PumpTimerThread();  // the time-out is queued, not yet run
  op->Finish(QS_Success);
  op->DeliverCompletion();
  core.reset();  // kills the queued time-out
  platform::ResetTickOffset();
  EXPECT_EQ(done->Statuses(), std::vector<KitStatus>{QS_Success});
}

}  // namespace
