// Sends a block of bytes (SendBytesOp) or a complete framed message through
// the socket's outgoing transforms (SendMsgOp).
#pragma once
#include "kit/byte_buffer.h"
#include "kit/read_buffer.h"
#include "kit/socket_op.h"

namespace QAVAPI {

class SendBytesOp : public SocketOp {
 public:
  SendBytesOp(AsyncSocket* socket, ByteBuffer* message);
  // Bytes handed to the socket by this run.
  uint32_t BytesSent() const { return reader_.Position(); }

 protected:
  KitStatus Start() override;
  KitStatus Continue() override;
  void SetMessage(ByteBuffer* message);

 private:
  ReadBuffer reader_;
  SmartPtr<ByteBuffer> message_;
};

class SendMsgOp : public SendBytesOp {
 public:
  // message: complete, with its length prefix.
  SendMsgOp(AsyncSocket* socket, ByteBuffer* message);

 protected:
  KitStatus Start() override;

 private:
  SmartPtr<ByteBuffer> original_;
};

}  // namespace QAVAPI
