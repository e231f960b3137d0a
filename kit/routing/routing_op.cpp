#include "kit/routing/routing_op.h"

#include <algorithm>

#include "kit/routing/routing_connection.h"
#include "kit/silence_limit.h"
#include "platform/tick.h"

namespace QAVAPI {

RoutingOp::RoutingOp(RoutingConnection* connection)
    : request_(kRoutingLengthFieldSize), connection_(connection) {}

RoutingOp::~RoutingOp() = default;

RoutingConnection* RoutingOp::GetConnection() const { return connection_.get(); }

KitStatus RoutingOp::ParseReply(uint8_t code, ReadBuffer& reader) {
  (void)code;
  (void)reader;
  return QS_RoutingOp_DontWantReply;
}

bool RoutingOp::NamesItsRoom(uint8_t code, ReadBuffer reply) const {
  KitStatus status = QS_Success;
  return IsOwnRoomReply(code, reply, status) && status == QS_Success;
}

SmartPtr<RoutingOp> RoutingOp::AsStandIn(RoutingOp* op) const {
  op->standIn_ = true;
  // Ended but not yet delivered: it ended just now.
  const int64_t end = endTick_.load(std::memory_order_acquire);
  op->standInFrom_ = end >= 0 ? static_cast<uint32_t>(end) : platform::GetTickCount();
  op->standInFor_ = StandInSpan();
  return op;
}

uint32_t RoutingOp::StandInSpan() const {
  const uint32_t timeout = GetTimeout();
  // The silence limit the request was sent with: the setting is read once.
  const uint32_t silence = GetSilenceLimit();
  return std::max(timeout != kNoTimeout ? timeout : 0u, silence != kNoTimeout ? silence : SilenceLimit());
}

void RoutingOp::PassedGrantTo(const SmartPtr<RoutingOp>& heir) {
  heir_ = heir;
  // The next grant it takes is heir's own, which may come as late as heir
  // could have waited for it and then left a stand-in: within one span
  // each, from now on.
  const uint32_t span = heir->StandInSpan();
  standInFrom_ = platform::GetTickCount();
  standInFor_ = span > UINT32_MAX / 2 ? UINT32_MAX : 2 * span;
}

bool RoutingOp::StandInOver() const { return platform::TicksLeft(standInFrom_, standInFor_) == 0; }

void RoutingOp::Cleanup() {
  // Only an end from outside (a time-out, a kill) leaves a stand-in, and
  // none of those is a success: the common end reads no clock.
  if (GetStatus() != QS_Success) endTick_.store(platform::GetTickCount(), std::memory_order_release);
}

void RoutingOp::Execute() {
  if (!IsAsync()) {
    Finish(QS_BlockMode_NotSupported);
    return;
  }
  SendRequest();
}

void RoutingOp::BeginRequest(uint8_t code) {
  request_.Reset();
  request_.AppendByte(kRoutingHeaderForm);
  request_.AppendByte(kRoutingService);
  request_.AppendByte(code);
}

void RoutingOp::SendRequestBuffer(bool awaitsReply) {
  // Receivers read the 2-byte length as signed, and it counts the message
  // as the session's encryption sends it.
  bool fits = !request_.Failed() && connection_->SentLength(request_.Length()) <= 0x7FFF;
  SmartPtr<ByteBuffer> message = fits ? request_.ToByteBuffer() : nullptr;
  if (!message) {
    request_.Reset();
    Finish(QS_InvalidMessage);
    return;
  }
  // A request fails when its reply has not begun, or gone on, for that long.
  if (awaitsReply) SetRunSilenceLimit(SilenceLimit());
  endTick_.store(-1, std::memory_order_release);
  if (!connection_->SendRequest(this, message, awaitsReply) && awaitsReply) Finish(QS_Killed);
}

}  // namespace QAVAPI
