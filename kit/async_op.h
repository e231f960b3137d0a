// Asynchronous operations: one unit of work that ends with one status and
// then delivers its completion, either on the caller's thread (blocking) or
// on the pump thread (asynchronous), with an optional time limit.
#pragma once
#include <atomic>
#include <cstdint>

#include "kit/lock.h"
#include "kit/ref_count.h"
#include "kit/status.h"

namespace QAVAPI {

class AsyncOp;
class TimeoutOp;

constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;
constexpr int kModeAsync = 1;
constexpr int kModeBlock = 2;

template <typename T>
class CompletionBase : public RefCount {
 public:
  virtual void Complete(T op) = 0;
};
using Completion = CompletionBase<SmartPtr<AsyncOp>>;

template <typename Op, typename Param>
class ParamCompletion : public CompletionBase<Op> {
 public:
  using Function = void (*)(Op op, Param param);
  ParamCompletion(Function function, Param param) : function_(function), param_(param) {}
  void Complete(Op op) override { function_(op, param_); }

 private:
  Function function_;
  Param param_;
};

class FunctionCompletion : public Completion {
 public:
  using Function = void (*)(SmartPtr<AsyncOp> op);
  explicit FunctionCompletion(Function function) : function_(function) {}
  void Complete(SmartPtr<AsyncOp> op) override { function_(op); }

 private:
  Function function_;
};

class AsyncOp : public RefCount {
 public:
  AsyncOp() = default;
  ~AsyncOp() override;
  AsyncOp(const AsyncOp&) = delete;
  AsyncOp& operator=(const AsyncOp&) = delete;

  // Ignored while the operation runs.
  void SetMode(int mode);
  void SetTimeout(uint32_t ms);
  // A run that hears of nothing (NoteActivity) for this long fails with
  // QS_TimedOut, also while it has time left; kNoTimeout for none.
  void SetSilenceLimit(uint32_t ms);

  KitStatus Run(int mode, uint32_t timeoutMs);
  KitStatus RunAsync(uint32_t timeoutMs = kNoTimeout) { return Run(kModeAsync, timeoutMs); }
  bool RunBlock(uint32_t timeoutMs = kNoTimeout) { return Run(kModeBlock, timeoutMs) == QS_Success; }

  // The first finish of a run wins; later ones are dropped.
  void Finish(KitStatus status);
  void Kill() { Finish(QS_Killed); }
  // Like Finish, but the caller delivers the completion on its own thread
  // (DeliverCompletion) instead of the pump.
  bool FinishInPlace(KitStatus status);

  // The queue's and owners' entry points.
  void StartAsync();
  void DeliverCompletion();

  uint32_t TimeLeft() const;
  // Blocking: the time before the time limit or the silence limit ends the
  // run, whichever comes first; asynchronously 0, like TimeLeft.
  uint32_t WaitLeft() const;
  // Something arrived for the run: its silence starts again.
  void NoteActivity();

  KitStatus GetStatus() const { return status_.load(std::memory_order_acquire); }
  int GetMode() const { return mode_.load(std::memory_order_relaxed); }
  // Mode 1 runs on the kit's threads; every other mode blocks its caller.
  bool IsAsync() const { return GetMode() == kModeAsync; }
  uint32_t GetTimeout() const { return timeout_.load(std::memory_order_relaxed); }
  uint32_t GetStartTick() const { return startTick_.load(std::memory_order_relaxed); }
  uint32_t GetSilenceLimit() const { return silenceLimit_.load(std::memory_order_relaxed); }
  // From the run's end until its clean-up is done and its completion is
  // about to be called.
  bool IsCompletionPending();

  // Read and replaced under the operation's lock: owners swap the
  // completion of a running operation from other threads.
  void SetCompletion(Completion* completion);
  SmartPtr<Completion> GetCompletion();

  // Claims the start of the current run for the pump: true once per run.
  bool ClaimStart();

 protected:
  virtual void Execute() {}
  virtual void Cleanup() {}

  CriticalSection& Lock() { return lock_; }
  // From Execute, for an operation that learns there whether it awaits a
  // peer: the silence limit of this run (and of later ones).
  void SetRunSilenceLimit(uint32_t ms) { silenceLimit_.store(ms, std::memory_order_relaxed); }

 private:
  friend class TimeoutOp;

  // In either mode: the time before a limit ends the run, kNoTimeout
  // without limits.
  uint32_t LimitsLeft() const;

  CriticalSection lock_;
  SmartPtr<Completion> completion_;
  std::atomic<uint32_t> startTick_{0};
  std::atomic<uint32_t> timeout_{kNoTimeout};
  std::atomic<uint32_t> silenceLimit_{kNoTimeout};
  std::atomic<uint32_t> lastActivityTick_{0};
  std::atomic<int> mode_{kModeAsync};
  std::atomic<KitStatus> status_{QS_None};
  bool completionPending_ = false;
  // A DeliverCompletion is under way (its clean-up runs).
  bool delivering_ = false;
  SmartPtr<TimeoutOp> timeoutOp_;
  uint32_t runId_ = 0;
  uint32_t startedRunId_ = 0;
};

// Enforces its target's time limit and silence limit; the timer runs it
// when the first of them may have passed. A target that heard from its peer
// meanwhile gets a new time-out for what is left.
class TimeoutOp : public AsyncOp {
 public:
  explicit TimeoutOp(AsyncOp* target);

 protected:
  void Execute() override;
  void Cleanup() override;

 private:
  // Takes the target, once; null after the first call.
  SmartPtr<AsyncOp> TakeTarget();
  void EndTargetRun(KitStatus status);

  CriticalSection targetLock_;
  SmartPtr<AsyncOp> target_;
};

}  // namespace QAVAPI
