// Shared pieces of the socket tests: a recording completion, a running
// kit, and loopback addresses of the test peers.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kit/async_op.h"
#include "kit/kit_core.h"
#include "kit/socket_address.h"
#include "platform/thread.h"
#include "platform/tick.h"

namespace sockettest {

// Records every op it is completed with, the status it had then and the
// thread it ran on. It keeps the op, so by default it takes itself out of
// the op's completion: neither then keeps the other alive for ever. One
// that stays (letGo false) also sees a second delivery of the same run.
class Recorder : public QAVAPI::Completion {
 public:
  struct Call {
    QAVAPI::SmartPtr<QAVAPI::AsyncOp> op;
    QAVAPI::KitStatus status;
    uint32_t thread;
  };

  explicit Recorder(bool letGo = true) : letGo_(letGo) {}

  void Complete(QAVAPI::SmartPtr<QAVAPI::AsyncOp> op) override {
    if (letGo_ && op->GetCompletion().get() == this) op->SetCompletion(nullptr);
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(Call{op, op->GetStatus(), platform::CurrentThreadId()});
    changed_.notify_all();
  }

  bool WaitFor(size_t n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return calls_.size() >= n; });
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_.size();
  }
  Call At(size_t i) {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_.at(i);
  }
  // The status of the i-th call, or -1 when there is none yet.
  QAVAPI::KitStatus StatusAt(size_t i) {
    std::lock_guard<std::mutex> guard(lock_);
    return i < calls_.size() ? calls_[i].status : -1;
  }

 private:
  const bool letGo_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

inline QAVAPI::SocketAddress Loopback(uint16_t port) { return QAVAPI::SocketAddress::FromHostPort("127.0.0.1", port); }

inline std::string Text(const QAVAPI::ByteBuffer* buffer) {
  return buffer ? std::string(reinterpret_cast<const char*>(buffer->data()), buffer->length()) : std::string();
}

inline QAVAPI::SmartPtr<QAVAPI::ByteBuffer> Bytes(const std::string& text) {
  return new QAVAPI::ByteBuffer(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace sockettest
