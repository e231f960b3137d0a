// A server connection that keeps every message it receives, for tests that
// look at what a server sent over an authenticated session.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "kit/server_connection.h"
#include "tests/peers/peer_wire.h"

namespace logintest {

class RecordingConnection : public QAVAPI::ServerConnection {
 public:
  void MessageReceived(QAVAPI::SmartPtr<QAVAPI::ByteBuffer> message) override {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.emplace_back(message->data(), message->data() + message->length());
    changed_.notify_all();
  }
  bool WaitForMessages(size_t count, int ms = 60000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return messages_.size() >= count; });
  }
  std::vector<peers::Bytes> Messages() {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
  }
  void ClearMessages() {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.clear();
  }

 protected:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<peers::Bytes> messages_;
};

}  // namespace logintest
