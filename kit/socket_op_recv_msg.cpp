/*
 * Runs the byte receive twice, first for the length prefix and then for the body. phase_ tells a
 * resumed Continue which of the two just completed, and OnBody passes the body through the
 * socket's incoming transforms.
 */
#include "kit/socket_op_recv_msg.h"

namespace QAVAPI {

RecvMsgOp::RecvMsgOp(AsyncSocket* socket) : RecvBytesOp(0, socket) {}

SmartPtr<SocketOp> RecvMsgOp::Clone() { return new RecvMsgOp(Socket()); }

KitStatus RecvMsgOp::Start() {
  phase_ = 1;
  msg_ = nullptr;
  width_ = Socket()->GetLengthFieldSize();
  if (width_ != 1 && width_ != 2 && width_ != 4) return QS_RecvMsg_InvalidLengthFieldSize;
  SetCount(width_);
  KitStatus status = RecvBytesOp::Start();
  if (status != QS_Success) return status;
  return OnPrefix();
}

KitStatus RecvMsgOp::Continue() {
  KitStatus status = RecvBytesOp::Continue();
  if (status != QS_Success) return status;
  return phase_ == 1 ? OnPrefix() : OnBody();
}

KitStatus RecvMsgOp::OnPrefix() {
  phase_ = 2;
  SmartPtr<ByteBuffer> prefix = GetBytes();
  if (!prefix || prefix->length() != width_) return QS_RecvMsg_InvalidMessageLength;
  const unsigned char* b = prefix->data();
  int32_t total;
  switch (width_) {
    // Widths 1 and 2 are sign-extended, so a one-byte prefix of 0xFF gives -1, which becomes
    // 4294967295 as uint32_t and is refused below.
    case 1: total = static_cast<int8_t>(b[0]); break;
    case 2: total = static_cast<int16_t>(b[0] | (b[1] << 8)); break;
    default:
      total = static_cast<int32_t>(uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
                                   (uint32_t{b[3]} << 24));
      break;
  }
  uint32_t length = static_cast<uint32_t>(total);
  // The length counts the prefix, so the body needs at least one byte: with width 2, a prefix of 2
  // is refused and a prefix of 10 asks for 8 more bytes.
  if (length <= width_ || length >= kMaxMessageLength) return QS_RecvMsg_InvalidMessageLength;
  SetCount(length - width_);
  KitStatus status = RecvBytesOp::Start();
  if (status != QS_Success) return status;
  return OnBody();
}

KitStatus RecvMsgOp::OnBody() {
  SmartPtr<ByteBuffer> body = GetBytes();
  KitStatus status = Socket()->ApplyIncomingTransforms(body);
  msg_ = body;
  return status;
}

}  // namespace QAVAPI
