/*
 * Tests how the global TimerThread files time-outs around the wrap of the 32-bit tick. An expiry
 * that passes 0xFFFFFFFF goes into an after-wrap index and moves into the current index once the
 * tick wraps. TimerWrap uses a threadless core and frozen ticks, so each Pump is deterministic.
 * Its TearDown destroys the core before the real tick is restored.
 */
#include <gtest/gtest.h>

#include <memory>

#include "kit/kit_core.h"
#include "kit/op_container.h"
#include "kit/timer_thread.h"
#include "platform/tick.h"
#include "tests/kit/kit_test_util.h"

namespace {
using namespace kittest;

class TimerWrap : public ::testing::Test {
 protected:
  void TearDown() override {
    core_.reset();
    platform::ResetTickOffset();
  }
  std::unique_ptr<KitCore> core_ = std::make_unique<KitCore>(false, false, false);
  TimerThread* timer() { return GlobalTimerThread(); }
};

TEST_F(TimerWrap, DelayPastTheWrapWaitsInTheAfterWrapIndex) {
  // Tick 0xFFFFFFF0 with a 32 ms delay wraps to an expiry of 16, so the time-out waits under key
  // 16 in the after-wrap index.
  platform::FreezeTickCount(0xFFFFFFFFu - 15);  // 16 ms before the wrap
  timer()->Pump();
  SmartPtr<AsyncOp> op = new AsyncOp();
  SmartPtr<RecordingCompletion> done = new RecordingCompletion();
  op->SetCompletion(done);
  op->RunAsync(32);
  core_->Pump(0);
  EXPECT_TRUE(timer()->HasAfterWrapKey(16));
  EXPECT_EQ(timer()->CurrentCount(), 0u);

  // At tick 5 the wrap has happened: the key moves to the current index but has not expired yet.
  platform::FreezeTickCount(5);  // wrapped
  core_->Pump(0);
  EXPECT_TRUE(timer()->HasCurrentKey(16));
  EXPECT_EQ(timer()->AfterWrapCount(), 0u);
  EXPECT_EQ(done->Count(), 0);

  // Tick 16 reaches the expiry.
  platform::FreezeTickCount(16);
  core_->Pump(0);
  EXPECT_EQ(done->Statuses(), std::vector<KitStatus>{QS_TimedOut});
}

// Added after the tick wrapped but before the timer's first pass since:
// the new time-out waits its whole delay, while one that expired at the
// wrap still runs at once.
TEST_F(TimerWrap, TimeoutAddedJustAfterTheWrapWaitsItsWholeDelay) {
  platform::FreezeTickCount(0xFFFFFFFFu - 15);
  timer()->Pump();
  SmartPtr<AsyncOp> beforeWrap = new AsyncOp();
  SmartPtr<RecordingCompletion> beforeDone = new RecordingCompletion();
  beforeWrap->SetCompletion(beforeDone);
  // 0xFFFFFFF0 + 10 does not wrap, so this time-out stays in the current index under 0xFFFFFFFA.
  beforeWrap->RunAsync(10);
  core_->Pump(0);
  EXPECT_TRUE(timer()->HasCurrentKey(0xFFFFFFFFu - 5));

  platform::FreezeTickCount(3);  // wrapped; the timer has not looked yet
  SmartPtr<AsyncOp> afterWrap = new AsyncOp();
  SmartPtr<RecordingCompletion> afterDone = new RecordingCompletion();
  afterWrap->SetCompletion(afterDone);
  // Tick 3 + 20000 gives an expiry of 20003.
  afterWrap->RunAsync(20000);
  // The op container starts afterWrap before the timer has seen the wrap.
  PumpOpContainer(0);  // starts it: its time-out reaches the timer first
  core_->Pump(0);
  // The old key expired at the wrap and fires now, while the new one waits.
  EXPECT_EQ(beforeDone->Statuses(), std::vector<KitStatus>{QS_TimedOut});
  EXPECT_EQ(afterDone->Count(), 0);

  platform::FreezeTickCount(20002);
  core_->Pump(0);
  // 20002 is one short of 20003.
  EXPECT_EQ(afterDone->Count(), 0) << "ran before its time";
  platform::FreezeTickCount(20003);
  core_->Pump(0);
  EXPECT_EQ(afterDone->Statuses(), std::vector<KitStatus>{QS_TimedOut});
}

TEST_F(TimerWrap, DelayExactlyUpToTheWrapStaysCurrent) {
  platform::FreezeTickCount(1000);
  SmartPtr<AsyncOp> op = new AsyncOp();
  // 1000 + (0xFFFFFFFF - 1000) lands exactly on 0xFFFFFFFF without wrapping, so the key stays
  // current.
  timer()->AddOp(op, 0xFFFFFFFFu - 1000);
  EXPECT_TRUE(timer()->HasCurrentKey(0xFFFFFFFFu));
  // An op already in the index keeps its first expiry; this second add changes nothing.
  timer()->AddOp(op, 5);
  EXPECT_EQ(timer()->CurrentCount(), 1u) << "an operation keeps its first expiry";
  timer()->RemoveOp(op);
  EXPECT_EQ(timer()->CurrentCount(), 0u);
}

TEST_F(TimerWrap, EmptyIndexWaitsUntilJustAfterTheWrap) {
  timer()->SetLastTick(1000);
  // With nothing queued, the wait runs from 1000 to 10 ms past the wrap.
  EXPECT_EQ(timer()->TimeUntilNext(), 0xFFFFFFFFu - 1000 + 10);
  platform::FreezeTickCount(1000);
  SmartPtr<AsyncOp> op = new AsyncOp();
  timer()->AddOp(op, 250);
  // A time-out 250 ms ahead shortens the wait to 250.
  EXPECT_EQ(timer()->TimeUntilNext(), 250u);
  timer()->RemoveOp(op);
}

TEST_F(TimerWrap, EqualExpiriesRunInInsertionOrder) {
  platform::FreezeTickCount(100);
  struct Order : Completion {
    std::vector<int>* log;
    int id;
    Order(std::vector<int>* l, int i) : log(l), id(i) {}
    void Complete(SmartPtr<AsyncOp>) override { log->push_back(id); }
  };
  std::vector<int> log;
  std::vector<SmartPtr<AsyncOp>> ops;
  for (int i = 0; i < 3; ++i) {
    ops.push_back(new AsyncOp());
    ops.back()->SetCompletion(new Order(&log, i));
    // All three expire at tick 110.
    ops.back()->RunAsync(10);
  }
  core_->Pump(0);
  platform::AdvanceTickCount(10);
  core_->Pump(0);
  // Delivered in the order they were added.
  EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
}

TEST(TimerStopped, AddAfterStopKillsTheTimeoutSoTheOpRunsWithoutLimit) {
  auto core = std::make_unique<KitCore>(false, false, false);
  // After the timer thread stops, a time-out added for this op is killed, so the 5 ms limit never
  // ends the run.
  StopTimerThread();
  SmartPtr<CountingOp> op = new CountingOp();
  op->RunAsync(5);
  core->Pump(0);
  core->Pump(0);
  // Two pump passes leave the run pending.
  EXPECT_EQ(op->GetStatus(), QS_Pending);
  // Ended by hand so the op is not left pending when the core is destroyed.
  op->Kill();
  core->Pump(0);
}

}  // namespace
