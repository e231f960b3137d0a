// A bare authenticated connection to the emulated chat server: it sends
// routing messages as given and keeps every message it receives, opened by
// the kit's session decryption. Used to check the server itself.
#pragma once
#include "kit/socket_op_send.h"
#include "kit/write_buffer.h"
#include "tests/login/recorders.h"
#include "tests/peers/chat_wire.h"

namespace chate2e {

using namespace QAVAPI;

class ChatProbe : public logintest::RecordingConnection {
 public:
  ChatProbe() { SetLengthFieldSize(2); }

  void Send(const peers::Bytes& body) {
    WriteBuffer out(2);
    out.AppendBytes(body.data(), static_cast<uint32_t>(body.size()));
    SmartPtr<ByteBuffer> message = out.ToByteBuffer();
    QueueOp(new SendMsgOp(this, message), -1);
  }
  void Close() override {
    ServerConnection::Close();
    std::lock_guard<std::mutex> guard(mutex_);
    closes_++;
    changed_.notify_all();
  }
  // Connecting closes too: count from here.
  int Closes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return closes_;
  }
  // Until count messages have come or the connection has closed once more than closesBefore.
  bool WaitForMessagesOrClose(size_t count, int closesBefore, int ms = 60000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return messages_.size() >= count || closes_ > closesBefore; });
  }
  bool WaitUntilCode(uint8_t code, int ms = 60000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const peers::Bytes& m : messages_) {
        if (m.size() >= 3 && m[2] == code) return true;
      }
      return false;
    });
  }
  std::vector<uint8_t> Codes() {
    std::vector<uint8_t> codes;
    for (const peers::Bytes& m : Messages()) codes.push_back(m.size() >= 3 ? m[2] : 0);
    return codes;
  }

 private:
  int closes_ = 0;
};

}  // namespace chate2e
