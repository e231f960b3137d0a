// Receives one framed message: a little-endian length prefix of the
// socket's length-field size (1, 2 or 4 bytes, counting the whole message
// including itself; 1 and 2 are signed) and the body, which then passes
// the socket's incoming transforms.
#pragma once
#include "kit/socket_op_recv_bytes.h"

namespace QAVAPI {

constexpr uint32_t kMaxMessageLength = 256000;  // every message stays below

class RecvMsgOp : public RecvBytesOp {
 public:
  explicit RecvMsgOp(AsyncSocket* socket);

  // The body (prefix removed, transforms applied); null before completion.
  SmartPtr<ByteBuffer> GetMsg() const { return msg_; }
  SmartPtr<SocketOp> Clone() override;

 protected:
  KitStatus Start() override;
  KitStatus Continue() override;

 private:
  KitStatus OnPrefix();
  KitStatus OnBody();

  int phase_ = 1;
  unsigned char width_ = 0;
  SmartPtr<ByteBuffer> msg_;
};

}  // namespace QAVAPI
