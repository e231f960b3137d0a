/*
 * Writes the request for each operation that the generic status reply answers, and reads that
 * reply, whose signed 16-bit value becomes the operation's final status.
 */
#include "kit/routing/routing_requests.h"

namespace QAVAPI {

KitStatus RoutingStatusRequestOp::ParseReply(uint8_t code, ReadBuffer& reader) {
  if (code != RoutingCode::kStatusReply) return QS_RoutingOp_DontWantReply;
  // The reply's short is read as signed, so 0xFFFF becomes the status -1.
  return static_cast<int16_t>(reader.ReadShort());
}

RoutingBanClientOp::RoutingBanClientOp(RoutingConnection* connection)
    : RoutingSanctionOp(connection, RoutingCode::kBanClient) {}

RoutingMuteClientOp::RoutingMuteClientOp(RoutingConnection* connection)
    : RoutingSanctionOp(connection, RoutingCode::kMuteClient) {}

void RoutingSanctionOp::SendRequest() {
  BeginRequest(code_);
  WriteBuffer& out = Request();
  out.AppendShort(static_cast<uint16_t>(groupId));
  out.AppendBool(on);
  out.AppendLong(static_cast<uint32_t>(seconds));
  out.AppendWString(reason, 2);
  // The form byte tells the server which target follows: a 16-bit client id for form 1, and a
  // 32-bit identifier for any other form.
  out.AppendByte(targetForm);
  if (targetForm == kTargetClient) {
    out.AppendShort(static_cast<uint16_t>(clientId));
  } else {
    out.AppendLong(targetIdentifier);
  }
  SendRequestBuffer(true);
}

void RoutingBecomeModeratorOp::SendRequest() {
  BeginRequest(RoutingCode::kBecomeModerator);
  Request().AppendBool(on);
  SendRequestBuffer(true);
}

void RoutingLeaveGroupOp::SendRequest() {
  BeginRequest(RoutingCode::kLeaveGroup);
  Request().AppendShort(static_cast<uint16_t>(groupId));
  SendRequestBuffer(true);
}

SmartPtr<RoutingOp> RoutingLeaveGroupOp::NewStandIn() const {
  SmartPtr<RoutingLeaveGroupOp> standIn = new RoutingLeaveGroupOp(GetConnection());
  standIn->groupId = groupId;
  return AsStandIn(standIn.get());
}

void RoutingSendChatOp::SendRequest() {
  BeginRequest(RoutingCode::kSendChat);
  WriteBuffer& out = Request();
  out.AppendShort(static_cast<uint16_t>(chatFlags));
  out.AppendWString(text, 2);
  // A 2-byte count comes first, then one 16-bit id per recipient. For example, three recipients
  // write the count 3 and then six bytes of ids.
  out.AppendLength(static_cast<uint32_t>(recipients.size()), 2);
  for (int16_t id : recipients) out.AppendShort(static_cast<uint16_t>(id));
  // A line without the reply flag gets no answer: it never waits.
  SendRequestBuffer((chatFlags & kChatWantsReply) != 0);
}

void RoutingSetClientFlagsOp::SendRequest() {
  BeginRequest(RoutingCode::kSetClientFlags);
  WriteBuffer& out = Request();
  // On the wire the own-flags pair comes before the client-flags pair, the reverse of the order
  // the fields are declared in.
  out.AppendLong(ownFlagsMask);
  out.AppendLong(ownFlags);
  out.AppendLong(clientFlagsMask);
  out.AppendLong(clientFlags);
  SendRequestBuffer(true);
}

}  // namespace QAVAPI
