/*
 * Each blocking call builds the matching socket operation on this socket and runs it in block mode
 * on the calling thread, returning its status; the receive calls copy the operation's result out
 * only on success.
 */
#include "kit/blocking_socket.h"

#include "kit/socket_ops.h"

namespace QAVAPI {
namespace {
// The time-out is cast to unsigned, so -1 becomes 0xFFFFFFFF, which the header calls no limit.
KitStatus RunBlocking(SocketOp* op, int timeoutMs) { return op->Run(kModeBlock, static_cast<uint32_t>(timeoutMs)); }
}  // namespace

// Copies made through CreateSame are blocking sockets of the same type, so they keep these calls.
SmartPtr<AsyncSocket> BlockingSocket::CreateSame() { return new BlockingSocket(GetType()); }

KitStatus BlockingSocket::Connect(const SocketAddress& address, int timeoutMs) {
  SmartPtr<ConnectOp> op = new ConnectOp(this, address);
  return RunBlocking(op, timeoutMs);
}

KitStatus BlockingSocket::SendBytes(ByteBuffer* bytes, int timeoutMs) {
  SmartPtr<SendBytesOp> op = new SendBytesOp(this, bytes);
  return RunBlocking(op, timeoutMs);
}

KitStatus BlockingSocket::SendMsg(ByteBuffer* message, int timeoutMs) {
  SmartPtr<SendMsgOp> op = new SendMsgOp(this, message);
  return RunBlocking(op, timeoutMs);
}

KitStatus BlockingSocket::RecvMsg(SmartPtr<ByteBuffer>& out, int timeoutMs) {
  SmartPtr<RecvMsgOp> op = new RecvMsgOp(this);
  KitStatus status = RunBlocking(op, timeoutMs);
  if (status == QS_Success) out = op->GetMsg();
  return status;
}

KitStatus BlockingSocket::RecvCRMsg(SmartPtr<ByteBuffer>& out, int timeoutMs) {
  SmartPtr<RecvCRMsgOp> op = new RecvCRMsgOp(this);
  KitStatus status = RunBlocking(op, timeoutMs);
  if (status == QS_Success) out = op->GetBytes();
  return status;
}

}  // namespace QAVAPI
