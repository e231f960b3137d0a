#include "kit/socket_thread.h"

#include <atomic>

namespace QAVAPI {
namespace {
std::atomic<SocketThread*> g_socketThread{nullptr};
}  // namespace

SocketThread::~SocketThread() = default;

void SocketThread::ThreadFunc() {
  while (!IsStopped()) Pass(20);
}

void SocketThread::StartGlobal(SocketThread* thread, bool threaded) {
  g_socketThread.store(thread);
  if (threaded) thread->Start();
}

void SocketThread::StopGlobal() {
  SocketThread* thread = g_socketThread.exchange(nullptr);
  if (thread == nullptr) return;
  thread->Stop();
  delete thread;
}

void SocketThread::PumpGlobal(uint32_t ms) {
  if (SocketThread* thread = g_socketThread.load()) thread->Pass(ms);
}

SocketThread* SocketThread::Global() { return g_socketThread.load(); }

SocketThread* MakeSocketThread(bool extended) {
  (void)extended;
  return new SocketThreadSimple();
}

void SocketThreadSimple::Pass(uint32_t ms) { StopEvent().Wait(ms); }

}  // namespace QAVAPI
