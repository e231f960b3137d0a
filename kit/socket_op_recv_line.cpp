#include "kit/socket_op_recv_line.h"

#include "kit/kit_core.h"
#include "kit/silence_limit.h"

namespace QAVAPI {

RecvCRMsgOp::RecvCRMsgOp(AsyncSocket* socket) : SocketOp(socket), buffer_(0) {
  SetWaitFlags(true, false, false);
  SetSilenceLimit(SilenceLimit());
}

SmartPtr<SocketOp> RecvCRMsgOp::Clone() { return new RecvCRMsgOp(Socket()); }

KitStatus RecvCRMsgOp::Start() {
  buffer_.Reset();
  line_ = nullptr;
  return Continue();
}

KitStatus RecvCRMsgOp::Continue() {
  for (;;) {
    if (KitCore::Stopping()) return QS_Killed;
    Socket()->WaitForRead(WaitLeft());
    unsigned char byte = 0;
    int got = 0;
    KitStatus status = Socket()->Recv(&byte, 1, &got);
    if (status == QS_TimedOut) {
      if (WaitLeft() == 0) return QS_TimedOut;
      continue;
    }
    if (status != QS_Success) return status;
    NoteActivity();
    if (buffer_.Length() >= kMaxLineLength) return QS_InvalidMessage;
    buffer_.AppendByte(byte);
    if (buffer_.Failed()) return QS_WSAENOBUFS;
    uint32_t length = buffer_.Length();
    if (byte == '\n' && length >= 2 && buffer_.Data()[length - 2] == '\r') {
      buffer_.SetByte(length - 2, 0);
      buffer_.SetLength(length - 1);
      line_ = buffer_.ToByteBuffer();
      return QS_Success;
    }
    if (RunIsOver()) return QS_TimedOut;
  }
}

}  // namespace QAVAPI
