// Recorders for tests over authenticated connections: of the operations a
// completion gets, and of the messages a server connection receives.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "kit/server_connection.h"
#include "tests/peers/peer_wire.h"

namespace logintest {

// Every op it is completed with, and its status at the time. An op keeps
// its completion: Clear before the end, or the two hold each other.
class OpRecorder : public QAVAPI::Completion {
 public:
  void Complete(QAVAPI::SmartPtr<QAVAPI::AsyncOp> op) override {
    std::lock_guard<std::mutex> guard(mutex_);
    ops_.push_back(op);
    statuses_.push_back(op->GetStatus());
    changed_.notify_all();
  }
  bool WaitFor(size_t count, int ms = 60000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ops_.size() >= count; });
  }
  std::vector<QAVAPI::KitStatus> Statuses() {
    std::lock_guard<std::mutex> guard(mutex_);
    return statuses_;
  }
  QAVAPI::SmartPtr<QAVAPI::AsyncOp> Op(size_t i) {
    std::lock_guard<std::mutex> guard(mutex_);
    return ops_.at(i);
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return ops_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    ops_.clear();
    statuses_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<QAVAPI::SmartPtr<QAVAPI::AsyncOp>> ops_;
  std::vector<QAVAPI::KitStatus> statuses_;
};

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
