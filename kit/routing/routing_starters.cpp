// RoutingConnection's starters and the factory of pushed operations.
#include "kit/routing/routing_connection.h"
#include "kit/routing/routing_pushed_ops.h"
#include "kit/routing/routing_requests.h"

namespace QAVAPI {
namespace {

// keep holds a reference to the operation for the whole of this call, including RunAsync.
void Start(RoutingOp* op, Completion* completion) {
  SmartPtr<RoutingOp> keep(op);
  // The completion is set before RunAsync so that it is already in place when the operation
  // reports.
  op->SetCompletion(completion);
  op->RunAsync();
}

// Ban and mute fill the same fields. Both always target a client id (form 1), so no starter here
// sends the identifier form.
template <typename Op>
void StartSanction(RoutingConnection* connection, int16_t groupId, bool on, int32_t seconds,
                   const std::u16string& reason, int16_t clientId, Completion* completion) {
  SmartPtr<Op> op = new Op(connection);
  op->groupId = groupId;
  op->on = on;
  op->seconds = seconds;
  op->reason = reason;
  op->targetForm = RoutingSanctionOp::kTargetClient;
  op->clientId = clientId;
  Start(op, completion);
}

}  // namespace

void RoutingConnection::BanClient(int16_t groupId, bool on, int32_t seconds, const std::u16string& reason,
                                  int16_t clientId, Completion* completion) {
  StartSanction<RoutingBanClientOp>(this, groupId, on, seconds, reason, clientId, completion);
}

void RoutingConnection::MuteClient(int16_t groupId, bool on, int32_t seconds, const std::u16string& reason,
                                   int16_t clientId, Completion* completion) {
  StartSanction<RoutingMuteClientOp>(this, groupId, on, seconds, reason, clientId, completion);
}

void RoutingConnection::BecomeModerator(bool on, Completion* completion) {
  SmartPtr<RoutingBecomeModeratorOp> op = new RoutingBecomeModeratorOp(this);
  op->on = on;
  Start(op, completion);
}

void RoutingConnection::LeaveGroup(int16_t groupId, Completion* completion) {
  SmartPtr<RoutingLeaveGroupOp> op = new RoutingLeaveGroupOp(this);
  op->groupId = groupId;
  Start(op, completion);
}

// The recipient list is copied into the operation. Whether the completion ever fires depends on
// kChatWantsReply in chatFlags.
void RoutingConnection::SendChat(const std::u16string& text, int16_t chatFlags, const std::vector<int16_t>& recipients,
                                 Completion* completion) {
  SmartPtr<RoutingSendChatOp> op = new RoutingSendChatOp(this);
  op->chatFlags = chatFlags;
  op->text = text;
  op->recipients = recipients;
  Start(op, completion);
}

// Wraps the single id in a vector; the same reply rule as in SendChat applies.
void RoutingConnection::SendChatToOne(const std::u16string& text, int16_t chatFlags, int16_t recipient,
                                      Completion* completion) {
  SendChat(text, chatFlags, std::vector<int16_t>{recipient}, completion);
}

// Each mask names the bits that are to change. Once the status is success, the smart connection
// applies the own-flags pair in that way.
void RoutingConnection::SetClientFlags(uint16_t clientFlagsMask, uint32_t clientFlags, uint32_t ownFlagsMask,
                                       uint32_t ownFlags, Completion* completion) {
  SmartPtr<RoutingSetClientFlagsOp> op = new RoutingSetClientFlagsOp(this);
  op->clientFlagsMask = clientFlagsMask;
  op->clientFlags = clientFlags;
  op->ownFlagsMask = ownFlagsMask;
  op->ownFlags = ownFlags;
  Start(op, completion);
}

// Maps a pushed message code to a new operation of its class. An unknown code returns null and
// resolves no completion.
SmartPtr<RoutingOp> RoutingConnection::CreatePushedOp(uint8_t code) {
  SmartPtr<RoutingOp> op;
  switch (code) {
    case RoutingCode::kClientFlagsChanged: op = new RoutingClientFlagsChangedOp(this); break;
    case RoutingCode::kClientJoinedGroup: op = new RoutingClientJoinedGroupOp(this); break;
    case RoutingCode::kClientJoinedServer: op = new RoutingClientJoinedServerOp(this); break;
    case RoutingCode::kClientLeftGroup: op = new RoutingClientLeftGroupOp(this); break;
    case RoutingCode::kClientLeftServer: op = new RoutingClientLeftServerOp(this); break;
    case RoutingCode::kDataObjectCreated: op = new RoutingDataObjectCreatedOp(this); break;
    case RoutingCode::kDataObjectDeleted: op = new RoutingDataObjectDeletedOp(this); break;
    case RoutingCode::kDataObjectModified: op = new RoutingDataObjectModifiedOp(this); break;
    case RoutingCode::kGroupCaptainChanged: op = new RoutingGroupCaptainChangedOp(this); break;
    case RoutingCode::kGroupCreated: op = new RoutingGroupCreatedOp(this); break;
    case RoutingCode::kGroupDeleted: op = new RoutingGroupDeletedOp(this); break;
    case RoutingCode::kGroupFlagsChanged: op = new RoutingGroupFlagsChangedOp(this); break;
    case RoutingCode::kGroupInvitation: op = new RoutingGroupInvitationOp(this); break;
    case RoutingCode::kGroupJoinAttempt: op = new RoutingGroupJoinAttemptOp(this); break;
    case RoutingCode::kGroupMaxPlayersChanged: op = new RoutingGroupMaxPlayersChangedOp(this); break;
    case RoutingCode::kGroupNameChanged: op = new RoutingGroupNameChangedOp(this); break;
    case RoutingCode::kGroupObserverCount: op = new RoutingGroupObserverCountOp(this); break;
    case RoutingCode::kMemberFlagsChanged: op = new RoutingMemberFlagsChangedOp(this); break;
    case RoutingCode::kPeerChat: op = new RoutingPeerChatOp(this); break;
    case RoutingCode::kPeerData: op = new RoutingPeerDataOp(this); break;
    case RoutingCode::kServerAlert: op = new RoutingServerAlertOp(this); break;
    case RoutingCode::kServerShutdownAborted: op = new RoutingServerShutdownAbortedOp(this); break;
    case RoutingCode::kServerShutdownStarted: op = new RoutingServerShutdownStartedOp(this); break;
    case RoutingCode::kYouWereBanned: op = new RoutingYouWereBannedOp(this); break;
    case RoutingCode::kYouWereMuted: op = new RoutingYouWereMutedOp(this); break;
    case RoutingCode::kGroupMemberCount: op = new RoutingGroupMemberCountOp(this); break;
    default: return nullptr;
  }
  // Done once here for every known code, so no case needs its own completion setup.
  ResolveCompletion(op);
  return op;
}

}  // namespace QAVAPI
