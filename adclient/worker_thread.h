// Base of the ad client's threads: a body that runs until it returns or
// until its owner sets the stop event, which every wait of a body watches.
#pragma once
#include <cstdint>
#include <string>

#include "platform/event.h"
#include "platform/thread.h"

class WorkerThread {
 public:
  explicit WorkerThread(const char* name = nullptr);
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // The thread body. The base one waits for the stop event: 1 when it came.
  virtual int Run();
  // Nonzero when the thread runs (also when it was already running).
  virtual int Start();
  // Sets the stop event and waits for the body to return. Never call it
  // from the worker itself.
  virtual void Stop();

  platform::Event& StopEvent() { return stopEvent_; }
  // Signalled when a body ends by an exception; none by default.
  void SetExceptionEvent(platform::Event* event) { exceptionEvent_ = event; }
  uint32_t ThreadId() const { return threadId_; }
  int ExitCode() const { return exitCode_; }
  const std::string& Name() const { return name_; }

 protected:
  platform::Event stopEvent_{true, false};
  platform::Event* exceptionEvent_ = nullptr;
  int priority_ = 0;
  int exitCode_ = 0;

 private:
  static unsigned WorkerThreadEntry(WorkerThread* self);

  platform::Thread* thread_ = nullptr;
  uint32_t threadId_ = 0;
  std::string name_;
};
