#include "kit/kit_core.h"

#include <algorithm>

#include "kit/async_socket.h"
#include "kit/op_container.h"
#include "kit/socket_thread.h"
#include "kit/timer_thread.h"
#include "platform/tick.h"

namespace QAVAPI {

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
}

KitCore::~KitCore() {
  if (pumpThread_) {
    pumpThread_->Stop();
    delete pumpThread_;
    pumpThread_ = nullptr;
  }
  StopTimerThread();
  SocketThread::StopGlobal();
  DestroyOpContainer();
  SocketCleanup();
}

void KitCore::Pump(uint32_t ms) {
  uint32_t start = platform::GetTickCount();
  uint32_t elapsed = 0;
  do {
    uint32_t rest = ms - elapsed;
    if (threaded_) {
      PumpOpContainer(rest);
    } else {
      SocketThread::PumpGlobal(std::min(TimerTimeUntilNext(), rest));
      PumpTimerThread();
      PumpOpContainer(0);
    }
    elapsed = platform::GetTickCount() - start;
  } while (elapsed < ms);
}

}  // namespace QAVAPI
