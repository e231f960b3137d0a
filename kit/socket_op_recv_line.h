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
  // Bytes received since the operation started, lines taken included.
  uint32_t GetReceived() const { return received_; }
  SmartPtr<SocketOp> Clone() override;

 protected:
  KitStatus Start() override;
  KitStatus Continue() override;
  // Each line as it ends (without CR LF): QS_Pending reads another line;
  // anything else ends the operation. Keeps the line by default.
  virtual KitStatus TakeLine(const char* line, uint32_t length);
  // What a line past kMaxLineLength fails the operation with.
  virtual KitStatus LineTooLong() const { return QS_InvalidMessage; }

 private:
  WriteBuffer buffer_;
  SmartPtr<ByteBuffer> line_;
  uint32_t received_ = 0;
};

}  // namespace QAVAPI
