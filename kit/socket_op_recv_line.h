// Receives one text line ending in CR LF, one byte at a time so that no
// byte after the line is taken from the socket. The line comes without CR
// LF and with a closing zero byte that its length counts; a lone LF stays
// in the line. A stop of the kit ends it with QS_Killed; a peer silent for
// SilenceLimit(), or a time limit that passes even while bytes keep coming,
// with QS_TimedOut.
#pragma once
#include "kit/socket_op.h"
#include "kit/write_buffer.h"

namespace QAVAPI {

// A line (its bytes with CR LF) may not pass this; a peer that goes on
// fails the operation with QS_InvalidMessage.
constexpr uint32_t kMaxLineLength = 64 * 1024;

class RecvCRMsgOp : public SocketOp {
 public:
  explicit RecvCRMsgOp(AsyncSocket* socket);

  // The finished line; null before completion.
  SmartPtr<ByteBuffer> GetBytes() const { return line_; }
  SmartPtr<SocketOp> Clone() override;

 protected:
  KitStatus Start() override;
  KitStatus Continue() override;

 private:
  WriteBuffer buffer_;
  SmartPtr<ByteBuffer> line_;
};

}  // namespace QAVAPI
