// Base of every kit thread: started once, stopped by its owner (who then
// deletes it); a thread that stops itself does not wait for itself.
#pragma once
#include <atomic>
#include <cstdint>

#include "kit/event.h"
#include "platform/thread.h"

namespace QAVAPI {

class Thread {
 public:
  Thread() = default;
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Start();
  void Stop();
  bool IsStopped() const { return stopped_.load(std::memory_order_acquire); }
  uint32_t ThreadId() const { return threadId_.load(std::memory_order_acquire); }

 protected:
  virtual void ThreadFunc() = 0;
  // Asks the thread to look at its stop flag.
  virtual void Signal() { stopEvent_.Set(); }
  Event& StopEvent() { return stopEvent_; }

 private:
  void ThreadEntry();

  Event stopEvent_;
  platform::Thread thread_;
  std::atomic<uint32_t> threadId_{0};
  std::atomic<bool> stopped_{true};
};

}  // namespace QAVAPI
