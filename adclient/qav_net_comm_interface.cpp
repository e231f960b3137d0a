/*
 * AdReqOp carries out one exchange as tracked operations on one socket: Execute queues connect,
 * send and the head's receive, and the head's completion queues the body's receive, framed by that
 * head and bounded by what AdReplyLimit leaves. When the body arrives, TakeReply copies head and
 * body into reply_, which the operation owns until it is destroyed, and the operation finishes.
 * Any failed step kills it. QAVNetCommInterface builds these operations, and HTTPGet builds the
 * kit's download, each with an AdCompletion that reports success to the caller's callback.
 */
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
// 4 MiB.
constexpr uint32_t kDefaultReplyLimit = 4u << 20;
constexpr int kNoLimit = -1;
// Connect and send share a tag: only their failure is acted on.
enum Tag { kConnectTag = 0, kSendTag = 0, kHeadTag = 1, kBodyTag = 2 };

// A negative time-out means none.
uint32_t KitTimeout(int timeoutMs) { return timeoutMs < 0 ? QAVAPI::kNoTimeout : static_cast<uint32_t>(timeoutMs); }
}  // namespace

// 0x7FFFFFFF keeps the limit within what the int reply length can hold.
uint32_t AdReplyLimit() { return QAVAPI::LimitSetting("QAV_AD_REPLY_LIMIT", kDefaultReplyLimit, 0x7FFFFFFFu); }

AdReqOp::AdReqOp(const QAVAPI::SocketAddress& address, QAVAPI::ByteBuffer* request, char** replyData,
                 int* replyLength)
    : address_(address), request_(request), replyData_(replyData), replyLength_(replyLength) {}

AdReqOp::~AdReqOp() { delete[] reply_; }

// The body's receive is not queued here, as its framing is known only from the head.
void AdReqOp::Execute() {
  socket_ = new QAVAPI::QueueSocket(QAVAPI::AsyncSocket::kTCP);
  QAVAPI::SocketOp* connect = new QAVAPI::ConnectOp(socket_, address_);
  Track(connect, kConnectTag);
  socket_->QueueOp(connect, kNoLimit);
  QAVAPI::SocketOp* send = new QAVAPI::SendBytesOp(socket_, request_);
  Track(send, kSendTag);
  socket_->QueueOp(send, kNoLimit);
  auto* head = new QAVAPI::RecvHttpHeadOp(socket_);
  // The raw head text is kept so it can be returned as the start of the reply.
  head->SetKeepText();
  Track(head, kHeadTag);
  socket_->QueueOp(head, kNoLimit);
}

bool AdReqOp::HandleTrackedOp(AsyncOp* op, int tag) {
  const QAVAPI::KitStatus status = op->GetStatus();
  // A head failure after some bytes arrived, or any other status, kills the exchange.
  if (tag == kHeadTag) {
    auto* head = static_cast<QAVAPI::RecvHttpHeadOp*>(op);
    if (status == QAVAPI::QS_Success) {
      head_ = head->GetText();
      ReceiveBody(head->GetHead());
    } else if (status == QAVAPI::QS_AsyncSocket_Shutdown && head->GetReceived() == 0) {
      // A server that closes without a word gives an empty reply.
      if (TakeReply(std::string(), nullptr)) Finish(QAVAPI::QS_Success);
    } else {
      Kill();
    }
    return true;
  }
  // A successful connect or send needs nothing more; the next queued operation carries on.
  if (status != QAVAPI::QS_Success) {
    Kill();
    return true;
  }
  if (tag == kBodyTag && TakeReply(head_, static_cast<QAVAPI::RecvBytesOp*>(op)->GetBytes())) {
    Finish(QAVAPI::QS_Success);
  }
  return true;
}

void AdReqOp::ReceiveBody(const QAVAPI::HttpReplyHead& head) {
  QAVAPI::HttpBodyFraming framing;
  const uint32_t limit = AdReplyLimit();
  // The exchange asks for no range: a 206 breaks the framing too.
  if (head.DecideBody(-1, &framing) != QAVAPI::QS_Success || head_.size() > limit) {
    Kill();
    return;
  }
  auto* body = new QAVAPI::RecvBytesOp(0, socket_);
  body->SetFraming(framing);
  // The body gets what the head left: limit 4194304 with a 300-byte head allows 4194004 body
  // bytes.
  body->SetMemoryLimit(limit - static_cast<uint32_t>(head_.size()));
  Track(body, kBodyTag);
  socket_->QueueOp(body, kNoLimit);
}

bool AdReqOp::TakeReply(const std::string& head, const QAVAPI::ByteBuffer* body) {
  const size_t bodyLength = body ? body->length() : 0;
  const size_t length = head.size() + bodyLength;
  *replyData_ = nullptr;
  *replyLength_ = 0;
  // An empty reply leaves null and 0 and still succeeds.
  if (length == 0) return true;
  delete[] reply_;
  // nothrow: a failed allocation kills the exchange instead of throwing.
  reply_ = new (std::nothrow) char[length];
  if (!reply_) {
    Kill();
    return false;
  }
  std::memcpy(reply_, head.data(), head.size());
  if (bodyLength > 0) std::memcpy(reply_ + head.size(), body->data(), bodyLength);
  *replyData_ = reply_;
  *replyLength_ = static_cast<int>(length);
  return true;
}

void AdReqOp::Cleanup() {
  // The tracker's cleanup runs before the socket is disposed.
  AsyncOpWithTracker::Cleanup();
  if (socket_) {
    // Dispose also drops the completions that point back at the socket.
    socket_->Dispose();
    socket_ = nullptr;
  }
}

void QAVNetCommInterface::AdCompletion::Complete(SmartPtr<AsyncOp> op) {
  // Only QS_Success counts as ok; a time-out or kill reports false.
  done_(op->GetStatus() == QAVAPI::QS_Success, user_);
}

bool QAVNetCommInterface::SendRequest(const char* host, unsigned short port, const char* requestText,
                                      int timeoutMs, char** replyData, int* replyLength, AdDoneCallback done,
                                      void* user) {
  // On a missing argument false is returned and done is never called.
  if (!host || port == 0 || !requestText || !replyData || !replyLength || !done) return false;
  SmartPtr<QAVAPI::ByteBuffer> request = new QAVAPI::ByteBuffer(requestText);
  SmartPtr<AdReqOp> op =
      new AdReqOp(QAVAPI::SocketAddress::FromHostPort(host, port), request, replyData, replyLength);
  op->SetCompletion(new AdCompletion(done, user));
  // A negative time-out becomes the kit's no-time-out value.
  return QAVAPI::KitCore::RunAsyncWhileRunning(op, KitTimeout(timeoutMs));
}

bool QAVNetCommInterface::HTTPGet(const char* host, unsigned short port, const char* path, const char* localFile,
                                  int timeoutMs, AdDoneCallback done, void* user) {
  if (!host || port == 0 || !path || !localFile || !done) return false;
  SmartPtr<QAVAPI::HTTPGetOp> op = new QAVAPI::HTTPGetOp(std::string(host) + ":" + std::to_string(port), path);
  op->SetLocalFile(localFile);
  // The download fills the caller's file, capped by the same reply limit.
  op->SetFillLocalFile();
  op->SetLocalFileLimit(AdReplyLimit());
  op->SetCompletion(new AdCompletion(done, user));
  return QAVAPI::KitCore::RunAsyncWhileRunning(op, KitTimeout(timeoutMs));
}
