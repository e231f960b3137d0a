/*
 * Reads one byte per Recv until CR LF, so the socket keeps every later byte; TakeLine may return
 * QS_Pending to ask for another line, and the buffer then starts over.
 */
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
  received_ = 0;
  return Continue();
}

KitStatus RecvCRMsgOp::TakeLine(const char*, uint32_t) {
  line_ = buffer_.ToByteBuffer();
  return QS_Success;
}

KitStatus RecvCRMsgOp::Continue() {
  for (;;) {
    if (KitCore::Stopping()) return QS_Killed;
    Socket()->WaitForRead(WaitLeft());
    unsigned char byte = 0;
    int got = 0;
    KitStatus status = Socket()->Recv(&byte, 1, &got);
    // A QS_TimedOut from Recv ends the operation only once WaitLeft reaches zero; until then the
    // loop waits again.
    if (status == QS_TimedOut) {
      if (WaitLeft() == 0) return QS_TimedOut;
      continue;
    }
    if (status != QS_Success) return status;
    NoteActivity();
    ++received_;
    if (buffer_.Length() >= kMaxLineLength) return LineTooLong();
    buffer_.AppendByte(byte);
    if (buffer_.Failed()) return QS_WSAENOBUFS;
    uint32_t length = buffer_.Length();
    if (byte == '\n' && length >= 2 && buffer_.Data()[length - 2] == '\r') {
      // The CR becomes the closing zero and the LF is dropped: for "ab" CR LF the buffer ends as
      // a, b, 0 with length 3, while TakeLine gets length 2.
      buffer_.SetByte(length - 2, 0);
      buffer_.SetLength(length - 1);
      const KitStatus taken = TakeLine(reinterpret_cast<const char*>(buffer_.Data()), length - 2);
      if (taken != QS_Pending) return taken;
      buffer_.SetLength(0);
    }
    if (RunIsOver()) return QS_TimedOut;
  }
}

}  // namespace QAVAPI
