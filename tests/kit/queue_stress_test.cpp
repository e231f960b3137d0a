// Operations finished from another thread at random moments, and
// completions that run their own operation again, while the pump handles
// them: every run must be started at most once and delivered exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "kit/kit_core.h"
#include "tests/kit/kit_test_util.h"

namespace {
using namespace kittest;

constexpr int kOps = 2000;
constexpr int kRuns = 3;

struct StressOp : AsyncOp {
  std::atomic<int> runs{0};
  std::atomic<int> lastExecutedRun{0};
  std::atomic<int> duplicateStarts{0};
  std::atomic<int> deliveries{0};
  void Execute() override {
    int run = runs.load();
    if (lastExecutedRun.exchange(run) == run) ++duplicateStarts;
    // Some runs finish themselves, the rest wait for the other thread.
    if (run == 2 && (reinterpret_cast<uintptr_t>(this) / 64) % 2 == 0) Finish(QS_Success);
  }
  void Start() {
    ++runs;
    RunAsync();
  }
};

struct Rerun : Completion {
  std::atomic<int>* allDone;
  explicit Rerun(std::atomic<int>* done) : allDone(done) {}
  void Complete(SmartPtr<AsyncOp> op) override {
    auto* s = static_cast<StressOp*>(op.get());
    int delivered = ++s->deliveries;
    if (delivered < kRuns) {
      s->Start();
    } else {
      ++*allDone;
    }
  }
};

TEST(QueueStress, EveryRunIsDeliveredExactlyOnce) {
  auto core = std::make_unique<KitCore>(true, true, false);
  std::atomic<int> allDone{0};
  SmartPtr<Rerun> rerun = new Rerun(&allDone);
  std::vector<SmartPtr<StressOp>> ops;
  for (int i = 0; i < kOps; ++i) {
    ops.push_back(new StressOp());
    ops.back()->SetCompletion(rerun);
  }
  std::atomic<bool> stop{false};
  std::thread finisher([&] {
    std::mt19937 rng(12345);
    while (!stop.load()) {
      auto& op = ops[rng() % kOps];
      if (op->GetStatus() == QS_Pending) op->Finish(rng() % 4 == 0 ? QS_Killed : QS_Success);
      if (rng() % 64 == 0) std::this_thread::yield();
    }
  });
  for (auto& op : ops) op->Start();
  for (int i = 0; i < 60000 && allDone.load() < kOps; ++i) platform::Sleep(1);
  stop = true;
  finisher.join();
  ASSERT_EQ(allDone.load(), kOps);
  core.reset();
  for (auto& op : ops) {
    EXPECT_EQ(op->deliveries.load(), kRuns);
    EXPECT_EQ(op->duplicateStarts.load(), 0);
  }
}

}  // namespace
