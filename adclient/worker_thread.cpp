/*
 * Start runs WorkerThreadEntry on a new platform thread, which stores Run's result in exitCode_.
 * Stop signals stopEvent_, joins the thread and frees it, so Start can run the thread again.
 */
#include "adclient/worker_thread.h"

WorkerThread::WorkerThread(const char* name) : name_(name ? name : "Unnamed_Thread") {}

WorkerThread::~WorkerThread() { Stop(); }

int WorkerThread::Run() { return stopEvent_.Wait(platform::kInfinite) ? 1 : 0; }

int WorkerThread::Start() {
  if (thread_) return 1;
  // Clears the signal left by an earlier Stop; otherwise a restarted base Run would return at
  // once.
  stopEvent_.Reset();
  auto* thread = new platform::Thread;
  if (!thread->Start([this] { WorkerThreadEntry(this); })) {
    delete thread;
    return 0;
  }
  // Known at once, as with a thread created suspended.
  threadId_ = thread->Id();
  thread_ = thread;
  return 1;
}

void WorkerThread::Stop() {
  if (!thread_) return;
  stopEvent_.Set();
  thread_->Join();
  delete thread_;
  thread_ = nullptr;
  threadId_ = 0;
}

unsigned WorkerThread::WorkerThreadEntry(WorkerThread* self) {
  try {
    self->exitCode_ = self->Run();
  } catch (...) {
    // An escaping exception ends only this thread.
    if (self->exitCode_ == 0) self->exitCode_ = -1;
    if (self->exceptionEvent_) self->exceptionEvent_->Set();
  }
  return static_cast<unsigned>(self->exitCode_);
}
