#include "adclient/worker_thread.h"

WorkerThread::WorkerThread(const char* name) : name_(name ? name : "Unnamed_Thread") {}

WorkerThread::~WorkerThread() { Stop(); }

int WorkerThread::Run() { return stopEvent_.Wait(platform::kInfinite) ? 1 : 0; }

int WorkerThread::Start() {
  if (thread_) return 1;
  stopEvent_.Reset();
  auto* thread = new platform::Thread;
  // The id is known before the body runs, as with a thread created suspended.
  platform::Event idKnown(true, false);
  uint32_t id = 0;
  bool started = thread->Start([this, &idKnown, &id] {
    id = platform::CurrentThreadId();
    idKnown.Set();
    WorkerThreadEntry(this);
  });
  if (!started) {
    delete thread;
    return 0;
  }
  idKnown.Wait(platform::kInfinite);
  threadId_ = id;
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
