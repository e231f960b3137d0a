// Lets the game's thread poll an operation that it did not run itself,
// such as the connect of the chat connection.
#pragma once
#include <atomic>

#include "kit/async_op.h"
#include "kit/event.h"

class EventCompletion : public QAVAPI::Completion {
 public:
  void Complete(QAVAPI::SmartPtr<QAVAPI::AsyncOp> op) override {
    status_.store(op ? op->GetStatus() : QAVAPI::QS_None, std::memory_order_relaxed);
    done_.store(true, std::memory_order_release);
    event_.Set();
  }
  // The status once the operation has finished, else QS_Pending.
  QAVAPI::KitStatus Status() const {
    if (!done_.load(std::memory_order_acquire)) return QAVAPI::QS_Pending;
    return status_.load(std::memory_order_relaxed);
  }
  // Waits up to ms milliseconds for the end: true once finished.
  bool Wait(uint32_t ms) { return Status() != QAVAPI::QS_Pending || event_.Wait(ms); }

 private:
  QAVAPI::Event event_{false, false};
  std::atomic<QAVAPI::KitStatus> status_{QAVAPI::QS_Pending};
  std::atomic<bool> done_{false};
};
