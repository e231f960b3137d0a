/*
 * Sends by looping over Socket()->Send and advancing a ReadBuffer by whatever each call took;
 * SendMsgOp first swaps in the transformed copy of its original message.
 */
#include "kit/socket_op_send.h"

#include <climits>

namespace QAVAPI {

SendBytesOp::SendBytesOp(AsyncSocket* socket, ByteBuffer* message) : SocketOp(socket) {
  SetWaitFlags(false, true, false);
  SetMessage(message);
}

void SendBytesOp::SetMessage(ByteBuffer* message) {
  message_ = message;
  if (message_) {
    reader_.SetData(message_->data(), message_->length());
  } else {
    reader_.SetData(nullptr, 0);
  }
}

KitStatus SendBytesOp::Start() {
  reader_.Rewind();
  return Continue();
}

KitStatus SendBytesOp::Continue() {
  while (reader_.Remaining() > 0) {
    Socket()->WaitForWrite(TimeLeft());
    uint32_t rest = reader_.Remaining();
    // Send takes an int length, so one call offers at most INT_MAX bytes and the loop sends the
    // rest.
    int length = rest > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(rest);
    int sent = 0;
    KitStatus status = Socket()->Send(message_->data() + reader_.Position(), length, &sent);
    if (sent > 0) reader_.ReadBytes(static_cast<uint32_t>(sent));
    // A partial send that succeeded retries at once; a timeout waits again unless the time has run
    // out; any other status, including success at the end, ends the run.
    if (status == QS_Success && reader_.Remaining() > 0) continue;
    if (status != QS_TimedOut) return status;
    if (TimeLeft() == 0) return QS_TimedOut;
  }
  return QS_Success;
}

SendMsgOp::SendMsgOp(AsyncSocket* socket, ByteBuffer* message) : SendBytesOp(socket, message), original_(message) {}

KitStatus SendMsgOp::Start() {
  // Always from the message as given: a second run never transforms its
  // own output again.
  SmartPtr<ByteBuffer> message = original_;
  KitStatus status = Socket()->ApplyOutgoingTransforms(message);
  if (status != QS_Success) return status;
  SetMessage(message);
  return Continue();
}

}  // namespace QAVAPI
