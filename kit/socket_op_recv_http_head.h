// Receives an HTTP reply's head, interim replies skipped, line by line into
// an HttpReplyHead; no byte of the body is taken from the socket. A line
// past the receive's line limit fails it with QS_HTTP_HeadTooLong, as a
// head past its limit does.
#pragma once
#include <functional>
#include <string>
#include <utility>

#include "kit/http_reply_head.h"
#include "kit/socket_op_recv_line.h"

namespace QAVAPI {

class RecvHttpHeadOp : public RecvCRMsgOp {
 public:
  explicit RecvHttpHeadOp(AsyncSocket* socket) : RecvCRMsgOp(socket) {}

  // Before the operation runs: keep the final reply's head as it came.
  void SetKeepText() { keepText_ = true; }
  // Before the operation runs: the final reply's status, as soon as its
  // line is read; anything but QS_Pending ends the operation with it, so
  // that a reply refused for its status is read no further.
  void SetStatusCheck(std::function<KitStatus(int32_t status)> check) { statusCheck_ = std::move(check); }

  // Once done: the head as read so far (complete on success).
  const HttpReplyHead& GetHead() const { return head_; }
  // The final reply's head, every line with its CR LF, the empty line
  // included; only with SetKeepText.
  const std::string& GetText() const { return text_; }
  // A head is read once per request: no repeating copy.
  SmartPtr<SocketOp> Clone() override { return nullptr; }

 protected:
  KitStatus Start() override;
  KitStatus TakeLine(const char* line, uint32_t length) override;
  KitStatus LineTooLong() const override { return QS_HTTP_HeadTooLong; }

 private:
  HttpReplyHead head_;
  bool keepText_ = false;
  std::function<KitStatus(int32_t)> statusCheck_;
  std::string text_;
};

}  // namespace QAVAPI
