// The socket thread: polls every registered socket operation and waits up
// to 20 ms between passes. One global instance while the kit runs.
#pragma once
#include <cstdint>

#include "kit/async_op.h"
#include "kit/thread.h"

namespace QAVAPI {

class SocketThread : public Thread {
 public:
  ~SocketThread() override;

  // One pass over the registered operations, waiting at most ms.
  virtual void Pass(uint32_t ms) = 0;

  static void StartGlobal(SocketThread* thread, bool threaded);
  static void StopGlobal();
  static void PumpGlobal(uint32_t ms);
  static SocketThread* Global();

 protected:
  void ThreadFunc() override;
  CriticalSection& Lock() { return lock_; }

 private:
  CriticalSection lock_;
};

// The polling socket thread the libraries use.
class SocketThreadSimple : public SocketThread {
 public:
  void Pass(uint32_t ms) override;
};

// The select-based kind when extended, else the polling kind.
SocketThread* MakeSocketThread(bool extended);

}  // namespace QAVAPI
