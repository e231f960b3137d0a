// A queue socket with plain blocking calls: each builds one socket
// operation on this socket (not through the queue), runs it on the calling
// thread within the time-out and returns its final status (100001 when the
// time ran out). timeoutMs -1: no limit.
#pragma once
#include "kit/queue_socket.h"

namespace QAVAPI {

class BlockingSocket : public QueueSocket {
 public:
  explicit BlockingSocket(int type) : QueueSocket(type) {}
  SmartPtr<AsyncSocket> CreateSame() override;

  using AsyncSocket::Connect;
  KitStatus Connect(const SocketAddress& address, int timeoutMs);
  KitStatus SendBytes(ByteBuffer* bytes, int timeoutMs);
  // message: complete, with its length prefix; outgoing transforms apply.
  KitStatus SendMsg(ByteBuffer* message, int timeoutMs);
  // On 0, out gets the body (prefix removed, incoming transforms applied);
  // otherwise out is left as it was.
  KitStatus RecvMsg(SmartPtr<ByteBuffer>& out, int timeoutMs);
  // On 0, out gets the line with its closing zero byte.
  KitStatus RecvCRMsg(SmartPtr<ByteBuffer>& out, int timeoutMs);
};

}  // namespace QAVAPI
