/*
 * Guards starting and stopping with the stop flag: only a start while stopped and a stop while
 * running get past its compare-exchange; Stop signals, then joins.
 */
#include "kit/thread.h"

#include "kit/op_container.h"

namespace QAVAPI {

Thread::~Thread() = default;

bool Thread::Start() {
  bool expected = true;
  if (!stopped_.compare_exchange_strong(expected, false)) return false;
  if (!thread_.Start([this] { ThreadEntry(); })) {
    stopped_.store(true);
    return false;
  }
  return true;
}

void Thread::Stop() {
  bool expected = false;
  if (!stopped_.compare_exchange_strong(expected, true)) return;
  Signal();
  thread_.Join();
}

void Thread::ThreadEntry() {
  // Release pairs with ThreadId's acquire load.
  threadId_.store(platform::CurrentThreadId(), std::memory_order_release);
  MarkKitThread();
  ThreadFunc();
}

}  // namespace QAVAPI
