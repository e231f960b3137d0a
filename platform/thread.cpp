#include "platform/thread.h"

#include <atomic>
#include <system_error>

namespace platform {

uint32_t CurrentThreadId() {
  static std::atomic<uint32_t> next{1};
  thread_local uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

Thread::~Thread() { Join(); }

bool Thread::Start(std::function<void()> body) {
  std::lock_guard<std::mutex> guard(lock_);
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool Thread::IsCurrent() {
  std::lock_guard<std::mutex> guard(lock_);
  return thread_.get_id() == std::this_thread::get_id();
}

void Thread::Join() {
  std::thread running;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
      return;
    }
    running = std::move(thread_);
  }
  running.join();
}

}  // namespace platform
