// Starts and stops the kit's run-time: socket library, operation queue,
// socket, timer and pump threads.
#pragma once
#include <cstdint>

#include "kit/async_op.h"
#include "kit/thread.h"

namespace QAVAPI {

class KitCore;

class QAVAPIPumpThread : public Thread {
 public:
  explicit QAVAPIPumpThread(KitCore* core) : core_(core) {}

 protected:
  void ThreadFunc() override;
  void Signal() override;

 private:
  KitCore* core_;
};

class KitCore {
 public:
  KitCore(bool pumpThread, bool threaded, bool extendedSocketThread);
  ~KitCore();
  KitCore(const KitCore&) = delete;
  KitCore& operator=(const KitCore&) = delete;

  // Runs the kit for at least ms milliseconds (pump thread, or a test that
  // pumps a core without threads by hand); a stop ends it after the wait
  // under way, which the stop wakes.
  void Pump(uint32_t ms);

  // Runs op asynchronously only while a core runs and is not stopping;
  // false (op untouched) otherwise. A stop waits for a call in progress,
  // so every operation started here is delivered by the stop at the latest.
  static bool RunAsyncWhileRunning(AsyncOp* op, uint32_t timeoutMs);

  // True while a core stops: the pump starts and delivers nothing more, and
  // a receive that could go on for as long as a peer sends gives up, so a
  // stop never waits for a peer. What is left is killed and delivered.
  static bool Stopping();

 private:
  QAVAPIPumpThread* pumpThread_ = nullptr;
  bool threaded_;
};

}  // namespace QAVAPI
