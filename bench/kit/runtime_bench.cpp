// Throughput of the operation queue, latency from Finish to completion on an
// idle kit, and the timer's insert/remove cost with many pending time-outs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kit/kit_core.h"
#include "kit/timer_thread.h"
#include "platform/event.h"

namespace {
using namespace QAVAPI;

struct SignalCompletion : Completion {
  platform::Event done{false, false};
  void Complete(SmartPtr<AsyncOp>) override { done.Set(); }
};

struct FinishInExecute : AsyncOp {
  void Execute() override { Finish(QS_Success); }
};

void BM_RunAsyncToCompletion(benchmark::State& state) {
  KitCore core(true, true, false);
  SmartPtr<SignalCompletion> completion = new SignalCompletion();
  SmartPtr<AsyncOp> op = new FinishInExecute();
  op->SetCompletion(completion);
  for (auto _ : state) {
    op->RunAsync();
    completion->done.Wait(platform::kInfinite);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunAsyncToCompletion)->UseRealTime();

// Each Finish is timed on its own; the median and the 99th percentile of
// those samples are the figures to read (goal: median under 100 us).
void BM_FinishToCompletionLatency(benchmark::State& state) {
  KitCore core(true, true, false);
  SmartPtr<SignalCompletion> completion = new SignalCompletion();
  SmartPtr<AsyncOp> op = new AsyncOp();
  op->SetCompletion(completion);
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    op->RunAsync();
    // Let the pump start it and go idle again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    op->Finish(QS_Success);
    completion->done.Wait(platform::kInfinite);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_FinishToCompletionLatency)->UseRealTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_TimerInsertRemoveWith10000Pending(benchmark::State& state) {
  KitCore core(false, false, false);
  TimerThread* timer = GlobalTimerThread();
  std::vector<SmartPtr<AsyncOp>> pending;
  for (int i = 0; i < 10000; ++i) {
    pending.push_back(new AsyncOp());
    timer->AddOp(pending.back(), 60000 + i);
  }
  SmartPtr<AsyncOp> op = new AsyncOp();
  for (auto _ : state) {
    timer->AddOp(op, 30000);
    timer->RemoveOp(op);
  }
  for (auto& p : pending) timer->RemoveOp(p);
}
BENCHMARK(BM_TimerInsertRemoveWith10000Pending);

}  // namespace

BENCHMARK_MAIN();
