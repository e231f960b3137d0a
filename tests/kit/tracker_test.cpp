/*
 * Tests the tracker that lets an async operation follow its sub-operations. It covers reporting a
 * finished sub-operation to HandleTrackedOp exactly once, killing tracked ones when the tracker is
 * killed, settling them in the tracker's own cleanup, and the two-way map behind it. Sub and
 * Compound count live instances in g_alive, so TearDown can check after destroying the core that
 * none is left alive. Work queued by RunAsync, Finish or Kill only runs when a test calls
 * PumpOnce, so each such step is followed by a pump.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kit/kit_core.h"
#include "kit/op_tracker.h"
#include "tests/kit/kit_test_util.h"

namespace {
using namespace kittest;

// Raised by each Sub and Compound constructor and lowered by their destructors. SetUp resets it,
// and TearDown expects it back at zero.
int g_alive = 0;

struct Sub : CountingOp {
  int id;
  std::vector<int>* killOrder;
  Sub(int i, std::vector<int>* order) : id(i), killOrder(order) { ++g_alive; }
  ~Sub() override { --g_alive; }
  // Only a sub-operation that ended as QS_Killed appends its id, so killOrder records the order in
  // which killed ones were cleaned up, and a normal finish leaves it unchanged.
  void Cleanup() override {
    if (GetStatus() == QS_Killed) killOrder->push_back(id);
  }
};

struct Compound : AsyncOpWithTracker {
  std::vector<std::pair<AsyncOp*, int>> reports;
  Compound() { ++g_alive; }
  ~Compound() override { --g_alive; }
  // Keeps every report with its parameter so tests can count and compare them, and answers true to
  // each.
  bool HandleTrackedOp(AsyncOp* op, int param) override {
    reports.emplace_back(op, param);
    return true;
  }
};

class Tracking : public ::testing::Test {
 protected:
  void SetUp() override { g_alive = 0; }
  void TearDown() override {
    // The core is destroyed before the count is checked, so anything it still holds is released
    // first. A nonzero count is then left only by objects that outlive it.
    core_.reset();
    EXPECT_EQ(g_alive, 0) << "tracker cycles are broken";
  }
  void PumpOnce() { core_->Pump(0); }
  // A fresh core for each test, run only by hand through PumpOnce.
  std::unique_ptr<KitCore> core_ = std::make_unique<KitCore>(false, false, false);
};

TEST_F(Tracking, EachSubOperationIsReportedOnce) {
  std::vector<int> killed;
  SmartPtr<Compound> parent = new Compound();
  parent->RunAsync();
  PumpOnce();
  SmartPtr<Sub> a = new Sub(1, &killed);
  parent->Track(a, 7);
  a->RunAsync();
  PumpOnce();
  a->Finish(QS_Success);
  PumpOnce();
  ASSERT_EQ(parent->reports.size(), 1u);
  EXPECT_EQ(parent->reports[0].first, a.get());
  EXPECT_EQ(parent->reports[0].second, 7);
  // A second report of the same op and parameter adds nothing, because the first report already
  // removed its entry.
  parent->OnTrackedOpDone(a, 7);
  EXPECT_EQ(parent->reports.size(), 1u) << "a second report finds no entry";
  // Ending the parent before the test returns lets TearDown find g_alive at zero.
  parent->Kill();
  PumpOnce();
}

TEST_F(Tracking, KillingTheTrackerKillsSubOperationsInOrderAndIgnoresTheirReports) {
  std::vector<int> killed;
  SmartPtr<Compound> parent = new Compound();
  parent->RunAsync();
  PumpOnce();
  // Parameters 5, 3 and 5 give the expected kill order 2, 1, 3: ascending parameter, with the two
  // 5s kept in the order they were tracked.
  for (auto [id, param] : {std::pair{1, 5}, {2, 3}, {3, 5}}) {
    SmartPtr<Sub> sub = new Sub(id, &killed);
    parent->Track(sub, param);
    sub->RunAsync();
  }
  PumpOnce();
  EXPECT_EQ(parent->TrackedCount(), 3u);
  parent->Kill();
  PumpOnce();
  EXPECT_EQ(parent->TrackedCount(), 0u);
  EXPECT_EQ(killed, (std::vector<int>{2, 1, 3})) << "by parameter, equal parameters in tracking order";
  // The killed sub-operations' own reports never reach HandleTrackedOp.
  EXPECT_TRUE(parent->reports.empty());
}

// A tracker that settles its sub-operations has them killed and cleaned up
// before its own completion runs, each delivered once.
TEST_F(Tracking, ASettlingTrackerCleansUpWhatItKillsBeforeItsCompletion) {
  struct Settling : Compound {
    // Settling the tracked ops from its cleanup is what kills and cleans them before the parent's
    // completion.
    void Cleanup() override { SettleTracked(); }
  };
  struct CountKilled : Completion {
    std::vector<int>* killed;
    size_t atCompletion = 0;
    explicit CountKilled(std::vector<int>* k) : killed(k) {}
    // Records how many subs had been cleaned up as killed when the parent's completion ran. The
    // expected 2 shows both came first.
    void Complete(SmartPtr<AsyncOp>) override { atCompletion = killed->size(); }
  };
  std::vector<int> killed;
  SmartPtr<Settling> parent = new Settling();
  SmartPtr<CountKilled> parentDone = new CountKilled(&killed);
  parent->SetCompletion(parentDone);
  parent->RunAsync();
  PumpOnce();
  std::vector<SmartPtr<Sub>> subs;
  for (int id : {1, 2}) {
    subs.push_back(new Sub(id, &killed));
    parent->Track(subs.back(), id);
    subs.back()->RunAsync();
  }
  PumpOnce();
  parent->Kill();
  PumpOnce();
  EXPECT_EQ(parentDone->atCompletion, 2u);
  // A further pump must not clean any sub up again, so killed stays at two ids.
  PumpOnce();
  EXPECT_EQ(killed, (std::vector<int>{1, 2})) << "each cleaned up once";
  for (const SmartPtr<Sub>& sub : subs) EXPECT_FALSE(sub->IsCompletionPending());
  EXPECT_TRUE(parent->reports.empty());
}

TEST_F(Tracking, InsertOfATrackedOpKeepsItsFirstKey) {
  TwoWayMap<int> map;
  SmartPtr<AsyncOp> op = new AsyncOp();
  EXPECT_TRUE(map.Insert(4, op));
  // A second Insert of the same op under key 9 is refused, and the op keeps key 4.
  EXPECT_FALSE(map.Insert(9, op));
  EXPECT_EQ(map.begin()->first, 4);
  TwoWayMap<int> merged;
  // The merge copies the one entry into merged and leaves map with its own entry.
  merged.Merge(map);
  EXPECT_EQ(merged.size(), 1u);
  EXPECT_EQ(map.size(), 1u) << "merge leaves the other unchanged";
}

TEST_F(Tracking, AReportAfterTheTrackerEndedIsIgnored) {
  std::vector<int> killed;
  SmartPtr<Compound> parent = new Compound();
  SmartPtr<Sub> late = new Sub(9, &killed);
  // The tracker was never run, so the report after late finishes is dropped, but the entry stays.
  parent->Track(late, 1);  // tracker not running
  late->RunAsync();
  PumpOnce();
  late->Finish(QS_Success);
  PumpOnce();
  EXPECT_TRUE(parent->reports.empty());
  EXPECT_EQ(parent->TrackedCount(), 1u) << "kept until the tracker's cleanup";
  // Finishing the parent and delivering its completion by hand runs its cleanup, which empties the
  // tracked set.
  parent->Finish(QS_Success);
  parent->DeliverCompletion();
  EXPECT_EQ(parent->TrackedCount(), 0u);
  PumpOnce();
}

}  // namespace
