// The kit's one timer: runs each time-out operation when its expiry tick
// comes. Expiry ticks beyond the next wrap of the 32-bit tick count wait in
// a second index until the wrap.
#pragma once
#include <cstdint>

#include "kit/thread.h"
#include "kit/two_way_map.h"

namespace QAVAPI {

class TimerThread : public Thread {
 public:
  TimerThread();
  ~TimerThread() override;

  void AddOp(AsyncOp* op, uint32_t delayMs);
  void RemoveOp(AsyncOp* op);
  void Pump();
  uint32_t TimeUntilNext();

  // For tests of the wrap rules.
  size_t CurrentCount();
  size_t AfterWrapCount();
  bool HasCurrentKey(uint32_t key);
  bool HasAfterWrapKey(uint32_t key);
  void SetLastTick(uint32_t tick);

 protected:
  void ThreadFunc() override;

 private:
  // Under the lock: when the tick wrapped since the last pass, runs what
  // expired before the wrap and makes the after-wrap index the current one.
  void PassWrap(uint32_t now);

  CriticalSection lock_;
  TwoWayMap<uint32_t> current_;
  TwoWayMap<uint32_t> afterWrap_;
  uint32_t lastTick_ = 0;
};

void StartTimerThread(bool threaded);
void StopTimerThread();
void AddTimerOp(AsyncOp* op, uint32_t delayMs);
void RemoveTimerOp(AsyncOp* op);
void PumpTimerThread();
uint32_t TimerTimeUntilNext();
TimerThread* GlobalTimerThread();

}  // namespace QAVAPI
