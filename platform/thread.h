// Threads: start, join, and 32-bit thread ids.
#pragma once
#include <cstdint>
#include <functional>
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
  // Waits for the thread's end (also when it has already ended). Called on
  // the thread itself it detaches instead: a thread never joins itself.
  void Join();
  bool Started() const { return thread_.joinable(); }
  bool IsCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  std::thread thread_;
};

}  // namespace platform
