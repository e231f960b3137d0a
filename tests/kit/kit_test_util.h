// Small operations and completions for driving the kit in tests.
#pragma once
#include <atomic>
#include <mutex>
#include <vector>

#include "kit/async_op.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/tick.h"

namespace kittest {

using namespace QAVAPI;

// Records every delivery: status, thread, and count.
class RecordingCompletion : public Completion {
 public:
  void Complete(SmartPtr<AsyncOp> op) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      statuses_.push_back(op->GetStatus());
      threadId_ = platform::CurrentThreadId();
    }
    ++count_;
    delivered_.Set();
  }
  bool WaitDelivered(uint32_t ms = 10000) { return delivered_.Wait(ms); }
  int Count() const { return count_.load(); }
  std::vector<KitStatus> Statuses() {
    std::lock_guard<std::mutex> guard(mutex_);
    return statuses_;
  }
  uint32_t ThreadId() {
    std::lock_guard<std::mutex> guard(mutex_);
    return threadId_;
  }

 private:
  std::mutex mutex_;
  std::vector<KitStatus> statuses_;
  uint32_t threadId_ = 0;
  std::atomic<int> count_{0};
  platform::Event delivered_{false, false};
};

// Finishes itself with a fixed status from Execute.
class FinishingOp : public AsyncOp {
 public:
  explicit FinishingOp(KitStatus status = QS_Success) : status_(status) {}

 protected:
  void Execute() override { Finish(status_); }

 private:
  KitStatus status_;
};

// Counts Execute and Cleanup calls; finishes only when told.
class CountingOp : public AsyncOp {
 public:
  std::atomic<int> executed{0};
  std::atomic<int> cleaned{0};

 protected:
  void Execute() override { ++executed; }
  void Cleanup() override { ++cleaned; }
};

}  // namespace kittest
