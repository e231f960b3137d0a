/*
 * Resets the head and kept text on each start, then feeds every line to the HttpReplyHead, keeping
 * the text and checking the final status as lines arrive.
 */
#include "kit/socket_op_recv_http_head.h"

namespace QAVAPI {

KitStatus RecvHttpHeadOp::Start() {
  head_ = HttpReplyHead();
  text_.clear();
  return RecvCRMsgOp::Start();
}

KitStatus RecvHttpHeadOp::TakeLine(const char* line, uint32_t length) {
  const bool statusLine = head_.AtStatusLine();
  if (keepText_) {
    // An interim reply's head is not the final one's.
    if (statusLine) text_.clear();
    text_.append(line, length);
    text_.append("\r\n", 2);
  }
  const KitStatus status = head_.OnLine(line, length);
  // The check runs only on the final reply's status line, and only while the head is still
  // incomplete.
  if (status == QS_Pending && statusLine && head_.IsFinal() && statusCheck_) return statusCheck_(head_.Status());
  return status;
}

}  // namespace QAVAPI
