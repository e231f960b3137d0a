/*
 * Tests the AsyncOp life cycle against a KitCore in two setups. RunningKit builds a core with its
 * own threads, so runs are started by a background pump and async completions arrive on another
 * thread. PumpedKit builds a threadless core that each test advances with Pump(0), often with a
 * frozen tick, so queue order, time-outs and delivery are deterministic. Each test ends a run
 * through Execute, Finish, Kill or a time-out, then checks through RecordingCompletion or
 * CountingOp which status was delivered, on which thread and how many times. Some checks also read
 * the global timer thread's index counts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "kit/kit_core.h"
#include "kit/timer_thread.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "tests/kit/kit_test_util.h"

namespace {
using namespace kittest;

class RunningKit : public ::testing::Test {
 protected:
  // Unlike PumpedKit's all-false core, this one has the pump thread that
  // AsyncRunDeliversOnThePumpThread sees; the fixture builds a fresh core for each test and
  // destroys it afterwards.
  std::unique_ptr<KitCore> core_ = std::make_unique<KitCore>(true, true, false);
};

TEST_F(RunningKit, BlockingRunDeliversOnTheCallersThread) {
  SmartPtr<AsyncOp> op = new FinishingOp(QS_Success);
  SmartPtr<RecordingCompletion> done = new RecordingCompletion();
  op->SetCompletion(done);
  // A blocking run returns the final status itself, and the completion has already run when Run
  // returns, so Count is checked without waiting.
  EXPECT_EQ(op->Run(kModeBlock, 1000), QS_Success);
  EXPECT_EQ(done->Count(), 1);
  EXPECT_EQ(done->ThreadId(), platform::CurrentThreadId());
  // The first run was delivered, so the op may run again; RunBlock turns that second run's
  // QS_Success into true.
  EXPECT_TRUE(op->RunBlock(1000));
}

TEST_F(RunningKit, AsyncRunDeliversOnThePumpThread) {
  SmartPtr<AsyncOp> op = new FinishingOp(-5);
  SmartPtr<RecordingCompletion> done = new RecordingCompletion();
  op->SetCompletion(done);
  op->RunAsync();
  // Async delivery happens later on another thread, so the test must wait for the event before
  // reading statuses or thread.
  ASSERT_TRUE(done->WaitDelivered());
  EXPECT_EQ(done->Statuses(), std::vector<KitStatus>{-5});
  EXPECT_NE(done->ThreadId(), platform::CurrentThreadId());
}

TEST_F(RunningKit, RunBlockIsFalseForAnythingButSuccess) {
  SmartPtr<AsyncOp> failing = new FinishingOp(-1);
  // RunBlock is true only for QS_Success; -1 is delivered as a finished run but still reads as
  // false.
  EXPECT_FALSE(failing->RunBlock(1000));
  SmartPtr<CountingOp> unfinished = new CountingOp();
  EXPECT_FALSE(unfinished->RunBlock(1000));
  // The blocking wait ran out after 1000 ms, but the run itself is not ended by that and stays
  // pending.
  EXPECT_EQ(unfinished->GetStatus(), QS_Pending);
  // Ends the pending run here and delivers it in place, so the op is not left pending when the
  // core is destroyed.
  unfinished->Finish(QS_Success);
  unfinished->DeliverCompletion();
}

TEST_F(RunningKit, TimerOpTimesOutAfterItsDelayOrDiesWhenKilled) {
  SmartPtr<AsyncOp> timer = new AsyncOp();
  SmartPtr<RecordingCompletion> done = new RecordingCompletion();
  timer->SetCompletion(done);
  uint32_t start = platform::GetTickCount();
  // Nothing in this AsyncOp finishes it, so the 50 ms time-out is what ends the run, delivered as
  // QS_TimedOut.
  timer->RunAsync(50);
  ASSERT_TRUE(done->WaitDelivered());
  // The bound is one below the 50 ms delay.
  EXPECT_GE(platform::GetTickCount() - start, 49u);
  EXPECT_EQ(done->Statuses(), std::vector<KitStatus>{QS_TimedOut});

  SmartPtr<AsyncOp> killed = new AsyncOp();
  SmartPtr<RecordingCompletion> killedDone = new RecordingCompletion();
  killed->SetCompletion(killedDone);
  // A 60 s limit that the test never reaches, so only Kill can end this run.
  killed->RunAsync(60000);
  killed->Kill();
  ASSERT_TRUE(killedDone->WaitDelivered());
  EXPECT_EQ(killedDone->Statuses(), std::vector<KitStatus>{QS_Killed});
  // Both indexes of the timer are empty, so the killed run's time-out did not stay behind after
  // delivery.
  EXPECT_EQ(GlobalTimerThread()->CurrentCount() + GlobalTimerThread()->AfterWrapCount(), 0u)
      << "delivery takes the time-out off the timer";
}

// A game that starts operations faster than the pump runs them: what the
// kit's own threads queue meanwhile (here a delivery) is not held up behind
// that backlog.
TEST_F(RunningKit, KitWorkGoesAheadOfABacklogOfCallersStarts) {
  // Entries come from the pump thread, in Execute and in the delivery, and are read by the test
  // thread, hence the mutex.
  struct Order {
    std::mutex mutex;
    std::vector<int> seen;  // backlog starts by number, -1 for the delivery
    void Add(int entry) {
      std::lock_guard<std::mutex> guard(mutex);
      seen.push_back(entry);
    }
  };
  // Records its number when the pump executes it, then finishes at once.
  struct Noting : AsyncOp {
    Noting(Order& order, int number) : order_(order), number_(number) {}
    void Execute() override {
      order_.Add(number_);
      Finish(QS_Success);
    }
    Order& order_;
    int number_;
  };
  // Records -1 when the delivery of `waiting` runs.
  struct NoteDelivery : Completion {
    explicit NoteDelivery(Order& order) : order_(order) {}
    void Complete(SmartPtr<AsyncOp>) override { order_.Add(-1); }
    Order& order_;
  };
  // Holds the pump until released, then finishes `waiting` from the pump.
  struct Gate : AsyncOp {
    // Setting `entered` tells the test the pump is now blocked here. Finishing `waiting` after the
    // release happens on the pump itself, so its delivery is queued by the kit while all 200
    // starts are already waiting.
    void Execute() override {
      entered.Set();
      release.Wait(60000);
      waiting->Finish(QS_Success);
      Finish(QS_Success);
    }
    platform::Event entered{false, false};
    platform::Event release{false, false};
    SmartPtr<CountingOp> waiting;
  };
  Order order;
  // CountingOp never finishes itself, so `waiting` is started first and stays pending until Gate
  // finishes it.
  SmartPtr<CountingOp> waiting = new CountingOp();
  waiting->SetCompletion(new NoteDelivery(order));
  waiting->RunAsync();
  SmartPtr<Gate> gate = new Gate();
  gate->waiting = waiting;
  gate->RunAsync();
  // Waits until the pump sits inside Gate, so every backlog start below is queued behind it.
  ASSERT_TRUE(gate->entered.Wait(60000));
  constexpr int kBacklog = 200;
  std::vector<SmartPtr<AsyncOp>> backlog;
  SmartPtr<RecordingCompletion> last = new RecordingCompletion();
  for (int i = 0; i < kBacklog; ++i) {
    backlog.push_back(new Noting(order, i));
    // Only the last start gets a recording completion; once it is delivered, every earlier start
    // has run.
    if (i == kBacklog - 1) backlog.back()->SetCompletion(last);
    backlog.back()->RunAsync();
  }
  gate->release.Set();
  ASSERT_TRUE(last->WaitDelivered(60000));
  // Locks because the pump thread wrote `seen`.
  std::lock_guard<std::mutex> guard(order.mutex);
  // 200 backlog starts plus the one delivery make 201 entries.
  ASSERT_EQ(order.seen.size(), static_cast<size_t>(kBacklog + 1));
  EXPECT_EQ(order.seen.front(), -1) << "the delivery queued on the pump comes before the callers' starts";
}

// A core without threads, pumped by the test: every step is deterministic.
class PumpedKit : public ::testing::Test {
 protected:
  // Several tests freeze or advance the tick, so the real tick is restored after each one.
  void TearDown() override { platform::ResetTickOffset(); }
  // One pass over the threadless core's queue, without waiting.
  void PumpOnce() { core_->Pump(0); }
  std::unique_ptr<KitCore> core_ = std::make_unique<KitCore>(false, false, false);
};

TEST_F(PumpedKit, RunOnPendingOrUndeliveredOpIsRefused) {
  SmartPtr<CountingOp> op = new CountingOp();
  SmartPtr<RecordingCompletion> done = new RecordingCompletion();
  op->SetCompletion(done);
  // The second RunAsync on an op already queued is refused with QS_Pending; executed stays 1 after
  // one pump, so it was not queued twice.
  EXPECT_EQ(op->RunAsync(), QS_Pending);
  EXPECT_EQ(op->RunAsync(), QS_Pending);
  PumpOnce();
  EXPECT_EQ(op->executed.load(), 1);
  op->Finish(QS_Success);
  // Finished but not yet delivered: a new run is refused with QS_AwaitingCompletion.
  EXPECT_EQ(op->RunAsync(), QS_AwaitingCompletion);
  op->Finish(QS_Killed);
  PumpOnce();
  EXPECT_EQ(done->Statuses(), std::vector<KitStatus>{QS_Success}) << "the first finish wins, delivered once";
  // Cleanup ran once, for the single delivery.
  EXPECT_EQ(op->cleaned.load(), 1);
  // Another pass finds nothing more to deliver.
  PumpOnce();
  EXPECT_EQ(done->Count(), 1);
}

TEST_F(PumpedKit, FinishedBeforeThePumpReachesItIsDeliveredWithoutStarting) {
  SmartPtr<CountingOp> op = new CountingOp();
  SmartPtr<RecordingCompletion> done = new RecordingCompletion();
  op->SetCompletion(done);
  op->RunAsync();
  // Finish before the pump reaches the queued start: the pump delivers without calling Execute.
  op->Finish(QS_Killed);  // queued a second time
  PumpOnce();
  EXPECT_EQ(op->executed.load(), 0);
  EXPECT_EQ(done->Statuses(), std::vector<KitStatus>{QS_Killed}) << "the second entry finds nothing to do";
  PumpOnce();
  EXPECT_EQ(done->Count(), 1);
}

TEST_F(PumpedKit, TimeoutZeroExpiresAtOnceAndNoLimitSetsNoTimer) {
  SmartPtr<CountingOp> zero = new CountingOp();
  SmartPtr<RecordingCompletion> done = new RecordingCompletion();
  zero->SetCompletion(done);
  // A zero delay expires at once: the one pump pass both executes the run and delivers
  // QS_TimedOut.
  zero->RunAsync(0);
  PumpOnce();
  EXPECT_EQ(zero->executed.load(), 1);
  EXPECT_EQ(done->Statuses(), std::vector<KitStatus>{QS_TimedOut});

  SmartPtr<CountingOp> unlimited = new CountingOp();
  unlimited->RunAsync(kNoTimeout);
  PumpOnce();
  // kNoTimeout put nothing into the current index of the timer.
  EXPECT_EQ(GlobalTimerThread()->CurrentCount(), 0u);
  // Kills and pumps so the unlimited run does not stay pending.
  unlimited->Kill();
  PumpOnce();
}

TEST_F(PumpedKit, SetModeIsIgnoredWhileRunningAndInPlaceCompletionDeliversOnce) {
  SmartPtr<CountingOp> op = new CountingOp();
  SmartPtr<RecordingCompletion> done = new RecordingCompletion();
  op->SetCompletion(done);
  op->RunAsync();
  PumpOnce();
  op->SetMode(kModeBlock);
  // The run is under way, so the mode stays kModeAsync.
  EXPECT_EQ(op->GetMode(), kModeAsync);
  op->Finish(QS_Success);
  // Delivers in place on the test thread; the entry Finish queued is still on the pump's queue.
  op->DeliverCompletion();
  EXPECT_EQ(done->Count(), 1);
  PumpOnce();
  EXPECT_EQ(done->Count(), 1) << "the queued entry finds nothing to deliver";
}

TEST_F(PumpedKit, StaleTimeoutDoesNotEndALaterRun) {
  // Tick 1000 with a 10 ms limit gives the time-out an expiry of 1010.
  platform::FreezeTickCount(1000);
  SmartPtr<CountingOp> op = new CountingOp();
  SmartPtr<RecordingCompletion> done = new RecordingCompletion();
  op->SetCompletion(done);
  op->RunAsync(10);
  PumpOnce();
  ASSERT_EQ(GlobalTimerThread()->CurrentCount(), 1u);
  // Tick 1020 is past 1010, so the timer thread fires the time-out on its next pass.
  platform::AdvanceTickCount(20);
  PumpTimerThread();  // the time-out fires and is queued, not yet run
  op->SetMode(kModeBlock);
  op->Finish(QS_Success);  // finished first and completed in place
  op->DeliverCompletion();
  // The op was delivered, so a new run with no limit is accepted.
  op->RunAsync(kNoTimeout);  // a new run, no limit
  PumpOnce();
  // The fired entry belonged to the delivered run; the new run is still pending after the pump
  // handles it.
  EXPECT_EQ(op->GetStatus(), QS_Pending) << "the old time-out must not end the new run";
  EXPECT_EQ(done->Statuses(), std::vector<KitStatus>{QS_Success});
  op->Kill();
  PumpOnce();
  // Kill delivers the new run as the second status.
  EXPECT_EQ(done->Statuses(), (std::vector<KitStatus>{QS_Success, QS_Killed}));
}

TEST_F(PumpedKit, TimeLeftOfBlockingRuns) {
  // Execute advances the tick by 1200 ms each time.
  platform::FreezeTickCount(5000);
  struct Probe : AsyncOp {
    uint32_t left = 0;
    void Execute() override {
      platform::AdvanceTickCount(1200);
      left = TimeLeft();
      Finish(QS_Success);
    }
  };
  SmartPtr<Probe> probe = new Probe();
  probe->Run(kModeBlock, 1000);
  // 1200 ms elapsed against a 1000 ms limit: TimeLeft gives 0, not a wrapped large value.
  EXPECT_EQ(probe->left, 0u);
  probe->Run(kModeBlock, 2000);
  // 2000 - 1200 = 800 ms left.
  EXPECT_EQ(probe->left, 800u);
  probe->RunAsync(2000);
  PumpOnce();
  EXPECT_EQ(probe->left, 0u) << "asynchronous runs never wait";
}

// Whatever the clean-up puts in place is there once the op reads as ended:
// its completion stays pending until the clean-up is done, and a finish
// meanwhile is the run's second, dropped.
TEST_F(PumpedKit, AnOpReadsAsEndedOnlyOnceItsCleanupIsDone) {
  struct LateFinisher : AsyncOp {
    int cleanups = 0;
    bool pendingInCleanup = false;
    void Cleanup() override {
      // Only the first cleanup finishes; a later one returns without doing anything.
      if (++cleanups > 1) return;
      pendingInCleanup = IsCompletionPending();
      // The run already finished with QS_Success, so this is a second finish and is dropped.
      Finish(QS_Killed);
    }
  };
  SmartPtr<LateFinisher> op = new LateFinisher();
  SmartPtr<RecordingCompletion> done = new RecordingCompletion();
  op->SetCompletion(done);
  op->RunAsync();
  // Finished before the pump reached it, so the pump delivers it, and cleanup runs in that pass.
  op->Finish(QS_Success);
  PumpOnce();
  // Inside Cleanup the completion still counts as pending; after the pass it no longer does.
  EXPECT_TRUE(op->pendingInCleanup);
  EXPECT_FALSE(op->IsCompletionPending());
  PumpOnce();
  EXPECT_EQ(done->Statuses(), std::vector<KitStatus>{QS_Success});
  EXPECT_EQ(op->GetStatus(), QS_Success);
  // The dropped second finish caused no further cleanup.
  EXPECT_EQ(op->cleanups, 1);
}

TEST_F(PumpedKit, CompletionThatRunsItsOwnOpAgainIsStarted) {
  struct Rerun : Completion {
    int runs = 0;
    void Complete(SmartPtr<AsyncOp> op) override {
      // Trace: delivery 1 makes runs 1 and restarts; delivery 2 makes runs 2 and restarts;
      // delivery 3 makes runs 3 and stops.
      if (++runs < 3) op->RunAsync();
    }
  };
  SmartPtr<FinishingOp> op = new FinishingOp(QS_Success);
  SmartPtr<Rerun> rerun = new Rerun();
  op->SetCompletion(rerun);
  op->RunAsync();
  PumpOnce();
  EXPECT_EQ(rerun->runs, 3) << "every re-run in the same pass is started and delivered";
}

}  // namespace
