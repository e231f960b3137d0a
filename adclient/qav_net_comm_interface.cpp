#include "adclient/qav_net_comm_interface.h"

#include <cstring>
#include <new>
#include <string>

#include "kit/http_get_op.h"
#include "kit/kit_core.h"
#include "kit/limit_setting.h"
#include "kit/socket_ops.h"

using QAVAPI::AsyncOp;
using QAVAPI::SmartPtr;

namespace {
constexpr uint32_t kDefaultReplyLimit = 4u << 20;
constexpr int kNoLimit = -1;
enum Tag { kConnectTag = 0, kSendTag = 0, kReceiveTag = 1 };

// A negative time-out means none.
uint32_t KitTimeout(int timeoutMs) { return timeoutMs < 0 ? QAVAPI::kNoTimeout : static_cast<uint32_t>(timeoutMs); }
}  // namespace

uint32_t AdReplyLimit() { return QAVAPI::LimitSetting("QAV_AD_REPLY_LIMIT", kDefaultReplyLimit, 0x7FFFFFFFu); }

AdReqOp::AdReqOp(const QAVAPI::SocketAddress& address, QAVAPI::ByteBuffer* request, char** replyData,
                 int* replyLength)
    : address_(address), request_(request), replyData_(replyData), replyLength_(replyLength) {}

AdReqOp::~AdReqOp() { delete[] reply_; }

void AdReqOp::Execute() {
  socket_ = new QAVAPI::QueueSocket(QAVAPI::AsyncSocket::kTCP);
  QAVAPI::SocketOp* connect = new QAVAPI::ConnectOp(socket_, address_);
  Track(connect, kConnectTag);
  socket_->QueueOp(connect, kNoLimit);
  QAVAPI::SocketOp* send = new QAVAPI::SendBytesOp(socket_, request_);
  Track(send, kSendTag);
  socket_->QueueOp(send, kNoLimit);
  auto* receive = new QAVAPI::RecvBytesOp(0, socket_);
  receive->SetMemoryLimit(AdReplyLimit());
  Track(receive, kReceiveTag);
  socket_->QueueOp(receive, kNoLimit);
}

bool AdReqOp::HandleTrackedOp(AsyncOp* op, int tag) {
  if (op->GetStatus() != QAVAPI::QS_Success) {
    Kill();
    return true;
  }
  if (tag != kReceiveTag) return true;
  SmartPtr<QAVAPI::ByteBuffer> bytes = static_cast<QAVAPI::RecvBytesOp*>(op)->GetBytes();
  if (bytes && bytes->length() > 0) {
    delete[] reply_;
    reply_ = new (std::nothrow) char[bytes->length()];
    if (!reply_) {
      Kill();
      return true;
    }
    std::memcpy(reply_, bytes->data(), bytes->length());
    *replyData_ = reply_;
    *replyLength_ = static_cast<int>(bytes->length());
  } else {
    *replyData_ = nullptr;
    *replyLength_ = 0;
  }
  Finish(QAVAPI::QS_Success);
  return true;
}

void AdReqOp::Cleanup() {
  AsyncOpWithTracker::Cleanup();
  if (socket_) {
    // Dispose also drops the completions that point back at the socket.
    socket_->Dispose();
    socket_ = nullptr;
  }
}

void QAVNetCommInterface::AdCompletion::Complete(SmartPtr<AsyncOp> op) {
  done_(op->GetStatus() == QAVAPI::QS_Success, user_);
}

bool QAVNetCommInterface::SendRequest(const char* host, unsigned short port, const char* requestText,
                                      int timeoutMs, char** replyData, int* replyLength, AdDoneCallback done,
                                      void* user) {
  if (!host || port == 0 || !requestText || !replyData || !replyLength || !done) return false;
  SmartPtr<QAVAPI::ByteBuffer> request = new QAVAPI::ByteBuffer(requestText);
  SmartPtr<AdReqOp> op =
      new AdReqOp(QAVAPI::SocketAddress::FromHostPort(host, port), request, replyData, replyLength);
  op->SetCompletion(new AdCompletion(done, user));
  return QAVAPI::KitCore::RunAsyncWhileRunning(op, KitTimeout(timeoutMs));
}

bool QAVNetCommInterface::HTTPGet(const char* host, unsigned short port, const char* path, const char* localFile,
                                  int timeoutMs, AdDoneCallback done, void* user) {
  if (!host || port == 0 || !path || !localFile || !done) return false;
  SmartPtr<QAVAPI::HTTPGetOp> op = new QAVAPI::HTTPGetOp(std::string(host) + ":" + std::to_string(port), path);
  op->SetLocalFile(localFile);
  op->SetFillLocalFile();
  op->SetLocalFileLimit(AdReplyLimit());
  op->SetCompletion(new AdCompletion(done, user));
  return QAVAPI::KitCore::RunAsyncWhileRunning(op, KitTimeout(timeoutMs));
}
