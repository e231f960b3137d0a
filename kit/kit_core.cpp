/*
 * Brings up the kit's run-time in a fixed order: socket library, operation container, global
 * socket thread, timer thread, then an optional pump thread. The destructor tears it down in
 * reverse. A shared mutex gates RunAsyncWhileRunning. Callers hold it shared, while construction
 * and destruction take it exclusively, so a stop waits for any RunAsync in progress. Pump either
 * drives the op container alone when threaded, or pumps sockets, timers and the op container on
 * the calling thread.
 */
#include "kit/kit_core.h"

#include <algorithm>
#include <atomic>
#include <shared_mutex>

#include "kit/async_socket.h"
#include "kit/op_container.h"
#include "kit/socket_thread.h"
#include "kit/timer_thread.h"
#include "platform/tick.h"

namespace QAVAPI {
namespace {
// Whether new work is admitted; a stop closes it before anything stops.
std::shared_mutex admissionLock;
bool admitting = false;  // guarded by admissionLock
std::atomic<bool> stopping{false};
}  // namespace

void QAVAPIPumpThread::ThreadFunc() {
  while (!IsStopped()) {
    // Slices of 20 ms while there is work; no wake-ups while the kit idles.
    WaitForOpContainerWork();
    if (IsStopped()) return;
    core_->Pump(20);
  }
}

void QAVAPIPumpThread::Signal() {
  Thread::Signal();
  // Also wakes the op container wait, so ThreadFunc notices the stop without waiting for work.
  WakeOpContainer();
}

KitCore::KitCore(bool pumpThread, bool threaded, bool extendedSocketThread) : threaded_(threaded) {
  SocketStartup();
  CreateOpContainer();
  SocketThread::StartGlobal(threaded, MakeSocketThread(extendedSocketThread));
  StartTimerThread(threaded);
  if (pumpThread) {
    pumpThread_ = new QAVAPIPumpThread(this);
    pumpThread_->Start();
  }
  // Admission opens only after every part has started.
  std::unique_lock<std::shared_mutex> hold(admissionLock);
  admitting = true;
}

KitCore::~KitCore() {
  {
    std::unique_lock<std::shared_mutex> hold(admissionLock);
    // Admission closes before stopping is set, so no new operation slips in while the threads
    // stop.
    admitting = false;
  }
  stopping.store(true, std::memory_order_release);
  if (pumpThread_) {
    pumpThread_->Stop();
    delete pumpThread_;
    pumpThread_ = nullptr;
  }
  StopTimerThread();
  SocketThread::StopGlobal();
  DestroyOpContainer();
  SocketCleanup();
  // Reset so that a later core can start again.
  stopping.store(false, std::memory_order_release);
}

bool KitCore::Stopping() { return stopping.load(std::memory_order_acquire); }

bool KitCore::RunAsyncWhileRunning(AsyncOp* op, uint32_t timeoutMs) {
  std::shared_lock<std::shared_mutex> hold(admissionLock);
  if (!admitting) return false;
  op->RunAsync(timeoutMs);
  return true;
}

void KitCore::Pump(uint32_t ms) {
  uint32_t start = platform::GetTickCount();
  uint32_t elapsed = 0;
  do {
    // This never underflows, because the loop runs only while elapsed < ms, and the first pass has
    // elapsed at 0.
    uint32_t rest = ms - elapsed;
    if (threaded_) {
      PumpOpContainer(rest);
    } else {
      // The socket wait is capped at the time until the next timer, so timers are not delayed by
      // socket waits.
      SocketThread::PumpGlobal(std::min(TimerTimeUntilNext(), rest));
      PumpTimerThread();
      PumpOpContainer(0);
    }
    // Unsigned subtraction keeps elapsed right across a tick-count wrap.
    elapsed = platform::GetTickCount() - start;
  } while (elapsed < ms && !Stopping());
}

}  // namespace QAVAPI
