#include "kit/server_op.h"

#include <algorithm>

#include "kit/socket_ops.h"

namespace QAVAPI {

ServerOp::ServerOp(BlockingSocket* connection, ServerAuthContext* authContext)
    : connection_(connection), authContext_(authContext) {}

ServerOp::~ServerOp() = default;

void ServerOp::SetTimeouts(uint32_t connectMs, uint32_t sendMs, uint32_t recvMs) {
  connectTimeout_ = connectMs;
  sendTimeout_ = sendMs;
  recvTimeout_ = recvMs;
}

void ServerOp::CopyTimeouts(const ServerOp& other) {
  SetTimeouts(other.connectTimeout_, other.sendTimeout_, other.recvTimeout_);
}

uint32_t ServerOp::StepTimeout(uint32_t configured) const {
  if (GetMode() != kModeBlock) return configured;
  return std::min(configured, TimeLeft());
}

void ServerOp::KillIfRunning() {
  ScopedLock guard(Lock());
  KitStatus status = GetStatus();
  if ((status == QS_Pending || status == QS_None) && !IsCompletionPending()) Kill();
}

void ServerOp::QueueSendRecvMsg(ByteBuffer* message) {
  SmartPtr<SendMsgOp> send = new SendMsgOp(connection_, message);
  SmartPtr<RecvMsgOp> recv = new RecvMsgOp(connection_);
  Track(send, kStepParam);
  Track(recv, kStepParam);
  connection_->QueueOp(send, SocketTimeout(GetSendTimeout()));
  connection_->QueueOp(recv, SocketTimeout(GetRecvTimeout()));
}

}  // namespace QAVAPI
