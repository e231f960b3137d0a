/*
 * Keeps the single global socket thread in an atomic pointer that the static calls read, and gives
 * CheckOp the step every kind uses: continue the op, then unregister and finish it unless it
 * returned QS_TimedOut.
 */
#include "kit/socket_thread.h"

#include <atomic>

#include "kit/socket_thread_ex.h"
#include "kit/socket_thread_simple.h"

namespace QAVAPI {
namespace {
std::atomic<SocketThread*> g_socketThread{nullptr};
}  // namespace

SocketThread::~SocketThread() = default;

void SocketThread::ThreadFunc() {
  while (!IsStopped()) {
    Pump(PassWait());
    passes_.fetch_add(1, std::memory_order_relaxed);
  }
  // Set by StopGlobal when it ran on this very thread, which could not delete the object while its
  // body was running.
  if (deleteOnExit_.load()) delete this;
}

void SocketThread::StartGlobal(bool threaded, SocketThread* thread) {
  g_socketThread.store(thread);
  if (threaded && thread != nullptr && thread->IsStopped()) thread->Start();
}

void SocketThread::StopGlobal() {
  // Exchanged to null first, so a second StopGlobal, or an AddOpGlobal after it, finds no thread.
  SocketThread* thread = g_socketThread.exchange(nullptr);
  if (thread == nullptr) return;
  if (thread->ThreadId() == platform::CurrentThreadId() && !thread->IsStopped()) {
    thread->deleteOnExit_.store(true);
    thread->Stop();
    return;
  }
  thread->Stop();
  delete thread;
}

void SocketThread::PumpGlobal(uint32_t ms) {
  if (SocketThread* thread = g_socketThread.load()) thread->Pump(ms);
}

void SocketThread::AddOpGlobal(SocketOp* op) {
  SocketThread* thread = g_socketThread.load();
  if (thread == nullptr) {
    op->Kill();
    return;
  }
  thread->AddOp(op);
}

void SocketThread::RemoveOpGlobal(SocketOp* op) {
  if (SocketThread* thread = g_socketThread.load()) thread->RemoveOp(op);
}

SocketThread* SocketThread::Global() { return g_socketThread.load(); }

bool SocketThread::CheckOp(SocketOp* op) {
  if (op->GetStatus() == QS_Pending) {
    KitStatus status = op->Continue();
    // On QS_TimedOut the op is left registered and still pending, so CheckOp returns false and a
    // later pass continues it.
    if (status != QS_TimedOut) {
      SetRegistered(op, false);
      // A kill during the step may already have been delivered.
      op->FinishIfRunning(status);
    }
    if (op->GetStatus() == QS_Pending) return false;
  }
  SetRegistered(op, false);
  return true;
}

void SocketThread::SetRegistered(SocketOp* op, bool registered) {
  op->registered_.store(registered, std::memory_order_release);
}

SocketThread* MakeSocketThread(bool extended) {
  if (extended) return new SocketThreadEx();
  return new SocketThreadSimple();
}

}  // namespace QAVAPI
