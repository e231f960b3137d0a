/*
 * Gives each thread a non-zero 32-bit id from one shared counter. Threads started by Thread get
 * theirs chosen before they run; any other thread gets one on its first call to CurrentThreadId.
 * Thread keeps its std::thread and id under lock_, so Join, Id and IsCurrent may be called from
 * the owner and from the thread itself.
 */
#include "platform/thread.h"

#include <atomic>
#include <system_error>

namespace platform {

namespace {

std::atomic<uint32_t> nextId{1};
thread_local uint32_t currentId = 0;

uint32_t NewId() {
  uint32_t id;
  do {
    id = nextId.fetch_add(1, std::memory_order_relaxed);
  } while (id == 0);
  return id;
}

}  // namespace

uint32_t CurrentThreadId() {
  // Assigned lazily for threads not started through Thread; later calls return the same id.
  if (currentId == 0) currentId = NewId();
  return currentId;
}

Thread::~Thread() { Join(); }

bool Thread::Start(std::function<void()> body) {
  std::lock_guard<std::mutex> guard(lock_);
  if (thread_.joinable()) return false;
  // Chosen here, so the owner need not wait for the thread to learn it.
  const uint32_t id = NewId();
  try {
    thread_ = std::thread([id, body = std::move(body)] {
      // The id is set before body runs, so CurrentThreadId inside body already equals Id().
      currentId = id;
      body();
    });
  } catch (const std::system_error&) {
    // A failed thread creation leaves id_ at 0 and the object unstarted.
    return false;
  }
  id_ = id;
  return true;
}

uint32_t Thread::Id() {
  std::lock_guard<std::mutex> guard(lock_);
  return id_;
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
      // A thread cannot join itself, so it is detached and thread_ becomes unjoinable.
      thread_.detach();
      return;
    }
    // The thread is moved out so the join below waits without holding lock_, leaving Id and
    // IsCurrent usable meanwhile.
    running = std::move(thread_);
  }
  running.join();
}

}  // namespace platform
