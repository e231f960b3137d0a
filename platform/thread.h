// Threads: start, join, and 32-bit thread ids.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// 32-bit id of the calling thread (never 0).
uint32_t CurrentThreadId();

class Thread {
 public:
  Thread() = default;
  ~Thread();  // joins unless the thread is the caller
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts body on a new thread; false when already started or on failure.
  bool Start(std::function<void()> body);
  // The started thread's CurrentThreadId, known as soon as Start returns;
  // 0 before.
  uint32_t Id();
  // Waits for the thread's end (also when it has already ended). Called on
  // the thread itself it detaches instead: a thread never joins itself.
  void Join();
  bool IsCurrent();

 private:
  std::mutex lock_;  // Join may run on the thread itself and on its owner at once
  std::thread thread_;
  uint32_t id_ = 0;
};

}  // namespace platform
