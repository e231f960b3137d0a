/*
 * Holds the connection, login identity, length-field size and step time-outs shared by server
 * requests, and queues tracked socket steps on the connection. Time-outs are set before a run; a
 * blocking run caps each one by the time the op has left. Each queued step is tracked before it is
 * queued and untracked again if the connection refuses it.
 */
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
  if (IsAsync()) return configured;
  // Blocking, a configured 60000 with 15000 left gives 15000; asynchronously the configured value
  // stands unchanged.
  return std::min(configured, TimeLeft());
}

void ServerOp::KillIfRunning() {
  ScopedLock guard(Lock());
  KitStatus status = GetStatus();
  if ((status == QS_Pending || status == QS_None) && !IsCompletionPending()) Kill();
}

void ServerOp::QueueStep(SocketOp* op, uint32_t timeoutMs) {
  SmartPtr<SocketOp> hold(op);
  Track(op, kStepParam);
  if (!connection_->QueueOpFor(this, op, SocketTimeout(timeoutMs))) Untrack(op);
}

void ServerOp::QueueSendRecvMsg(ByteBuffer* message) {
  QueueStep(new SendMsgOp(connection_, message), GetSendTimeout());
  QueueStep(new RecvMsgOp(connection_), GetRecvTimeout());
}

}  // namespace QAVAPI
