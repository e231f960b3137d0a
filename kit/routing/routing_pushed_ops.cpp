/*
 * Readers of the messages the server pushes unasked. Each class's constructor gives the base one
 * wire code and one operation type, which differ in number (peer chat is code 47 but type 39), and
 * the base ParseReply declines any other code, runs the class's ReadPayload on the payload and
 * ends with success, so one message finishes the operation. ReadPayload reads fields in their wire
 * order; a message shorter than its fields throws from there, with the fields read so far already
 * set.
 */
#include "kit/routing/routing_pushed_ops.h"

#include "kit/routing/routing_wire.h"

namespace QAVAPI {

// Returns success after any ReadPayload that does not throw, so a pushed operation never keeps
// waiting.
KitStatus RoutingPushedOp::ParseReply(uint8_t code, ReadBuffer& reader) {
  // Only the code is matched: no group or client id is checked, so any message of this code is
  // taken.
  if (code != code_) return QS_RoutingOp_DontWantReply;
  ReadPayload(reader);
  return QS_Success;
}

// Each constructor below binds its class's wire code and operation type in the base; a wrong code
// would make ParseReply take another message and misread its payload.
RoutingClientFlagsChangedOp::RoutingClientFlagsChangedOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kClientFlagsChanged, kRoutingClientFlagsChanged) {}

void RoutingClientFlagsChangedOp::ReadPayload(ReadBuffer& reader) {
  clientId = ReadRoutingShort(reader);
  clientFlags = reader.ReadLong();
}

RoutingClientJoinedGroupOp::RoutingClientJoinedGroupOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kClientJoinedGroup, kRoutingClientJoinedGroup) {}

// A leading mask byte says which optional fields follow: the name when kHasName is set, the client
// flags when kHasFlags is; an absent name leaves clientName as it was.
void RoutingClientJoinedGroupOp::ReadPayload(ReadBuffer& reader) {
  fieldMask = reader.ReadByte();
  groupId = ReadRoutingShort(reader);
  clientId = ReadRoutingShort(reader);
  memberFlags = reader.ReadByte();
  if (fieldMask & kHasName) clientName = ReadRoutingText(reader);
  // hasFlags is kept so a reader of the result can tell flags that were sent from a clientFlags
  // left unset.
  hasFlags = (fieldMask & kHasFlags) != 0;
  if (hasFlags) clientFlags = reader.ReadLong();
}

RoutingClientJoinedServerOp::RoutingClientJoinedServerOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kClientJoinedServer, kRoutingClientJoinedServer) {}

void RoutingClientJoinedServerOp::ReadPayload(ReadBuffer& reader) {
  // Same order as a client-list entry: id, name, flags.
  clientId = ReadRoutingShort(reader);
  clientName = ReadRoutingText(reader);
  clientFlags = reader.ReadLong();
}

RoutingClientLeftGroupOp::RoutingClientLeftGroupOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kClientLeftGroup, kRoutingClientLeftGroup) {}

void RoutingClientLeftGroupOp::ReadPayload(ReadBuffer& reader) {
  groupId = ReadRoutingShort(reader);
  clientId = ReadRoutingShort(reader);
}

RoutingClientLeftServerOp::RoutingClientLeftServerOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kClientLeftServer, kRoutingClientLeftServer) {}

void RoutingClientLeftServerOp::ReadPayload(ReadBuffer& reader) {
  clientId = ReadRoutingShort(reader);
}

RoutingDataObjectCreatedOp::RoutingDataObjectCreatedOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kDataObjectCreated, kRoutingDataObjectCreated) {}

// The three data-object messages share a prefix of id, narrow text and short text; created then
// adds a data block.
void RoutingDataObjectCreatedOp::ReadPayload(ReadBuffer& reader) {
  id = ReadRoutingShort(reader);
  narrowText = ReadRoutingNarrowText(reader);
  wideText = ReadRoutingShortText(reader);
  data = ReadRoutingData(reader);
}

RoutingDataObjectDeletedOp::RoutingDataObjectDeletedOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kDataObjectDeleted, kRoutingDataObjectDeleted) {}

// Deleted stops after the shared prefix.
void RoutingDataObjectDeletedOp::ReadPayload(ReadBuffer& reader) {
  id = ReadRoutingShort(reader);
  narrowText = ReadRoutingNarrowText(reader);
  wideText = ReadRoutingShortText(reader);
}

RoutingDataObjectModifiedOp::RoutingDataObjectModifiedOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kDataObjectModified, kRoutingDataObjectModified) {}

// Modified adds a short value and a bool, in that order, before its data block.
void RoutingDataObjectModifiedOp::ReadPayload(ReadBuffer& reader) {
  id = ReadRoutingShort(reader);
  narrowText = ReadRoutingNarrowText(reader);
  wideText = ReadRoutingShortText(reader);
  value = ReadRoutingShort(reader);
  flag = reader.ReadBool();
  data = ReadRoutingData(reader);
}

RoutingGroupCaptainChangedOp::RoutingGroupCaptainChangedOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kGroupCaptainChanged, kRoutingGroupCaptainChanged) {}

void RoutingGroupCaptainChangedOp::ReadPayload(ReadBuffer& reader) {
  groupId = ReadRoutingShort(reader);
  captainId = ReadRoutingShort(reader);
}

RoutingGroupCreatedOp::RoutingGroupCreatedOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kGroupCreated, kRoutingGroupCreated) {}

void RoutingGroupCreatedOp::ReadPayload(ReadBuffer& reader) {
  groupId = ReadRoutingShort(reader);
  groupName = ReadRoutingText(reader);
  maxPlayers = ReadRoutingShort(reader);
  groupFlags = reader.ReadLong();
  groupValue = reader.ReadLong();
}

RoutingGroupDeletedOp::RoutingGroupDeletedOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kGroupDeleted, kRoutingGroupDeleted) {}

void RoutingGroupDeletedOp::ReadPayload(ReadBuffer& reader) {
  groupId = ReadRoutingShort(reader);
}

RoutingGroupFlagsChangedOp::RoutingGroupFlagsChangedOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kGroupFlagsChanged, kRoutingGroupFlagsChanged) {}

// Two longs follow the id: the flags, then a second value.
void RoutingGroupFlagsChangedOp::ReadPayload(ReadBuffer& reader) {
  groupId = ReadRoutingShort(reader);
  groupFlags = reader.ReadLong();
  secondValue = reader.ReadLong();
}

RoutingGroupInvitationOp::RoutingGroupInvitationOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kGroupInvitation, kRoutingGroupInvitation) {}

void RoutingGroupInvitationOp::ReadPayload(ReadBuffer& reader) {
  groupId = ReadRoutingShort(reader);
  inviterId = ReadRoutingShort(reader);
  flag = reader.ReadBool();
  text = ReadRoutingText(reader);
}

RoutingGroupJoinAttemptOp::RoutingGroupJoinAttemptOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kGroupJoinAttempt, kRoutingGroupJoinAttempt) {}

void RoutingGroupJoinAttemptOp::ReadPayload(ReadBuffer& reader) {
  clientId = ReadRoutingShort(reader);
  secondId = ReadRoutingShort(reader);
  text = ReadRoutingText(reader);
  byteValue = reader.ReadByte();
}

RoutingGroupMaxPlayersChangedOp::RoutingGroupMaxPlayersChangedOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kGroupMaxPlayersChanged, kRoutingGroupMaxPlayersChanged) {}

void RoutingGroupMaxPlayersChangedOp::ReadPayload(ReadBuffer& reader) {
  groupId = ReadRoutingShort(reader);
  maxPlayers = ReadRoutingShort(reader);
}

RoutingGroupNameChangedOp::RoutingGroupNameChangedOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kGroupNameChanged, kRoutingGroupNameChanged) {}

void RoutingGroupNameChangedOp::ReadPayload(ReadBuffer& reader) {
  groupId = ReadRoutingShort(reader);
  groupName = ReadRoutingText(reader);
}

RoutingGroupObserverCountOp::RoutingGroupObserverCountOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kGroupObserverCount, kRoutingGroupObserverCount) {}

void RoutingGroupObserverCountOp::ReadPayload(ReadBuffer& reader) {
  groupId = ReadRoutingShort(reader);
  observerCount = ReadRoutingShort(reader);
}

RoutingMemberFlagsChangedOp::RoutingMemberFlagsChangedOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kMemberFlagsChanged, kRoutingMemberFlagsChanged) {}

void RoutingMemberFlagsChangedOp::ReadPayload(ReadBuffer& reader) {
  // Same group-then-client order as the join notice, with a single flag byte after.
  groupId = ReadRoutingShort(reader);
  clientId = ReadRoutingShort(reader);
  memberFlags = reader.ReadByte();
}

RoutingPeerChatOp::RoutingPeerChatOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kPeerChat, kRoutingPeerChat) {}

void RoutingPeerChatOp::ReadPayload(ReadBuffer& reader) {
  senderId = ReadRoutingShort(reader);
  chatFlags = ReadRoutingShort(reader);
  text = ReadRoutingText(reader);
  // Cleared first so recipients holds only this message's ids; a count of 0 leaves it empty.
  recipients.clear();
  // Grows with the ids actually present, never with the count alone.
  for (uint32_t n = reader.ReadShort(); n > 0; --n) recipients.push_back(ReadRoutingShort(reader));
}

RoutingPeerDataOp::RoutingPeerDataOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kPeerData, kRoutingPeerData) {}

void RoutingPeerDataOp::ReadPayload(ReadBuffer& reader) {
  clientId = ReadRoutingShort(reader);
  data = ReadRoutingData(reader);
}

RoutingServerAlertOp::RoutingServerAlertOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kServerAlert, kRoutingServerAlert) {}

void RoutingServerAlertOp::ReadPayload(ReadBuffer& reader) {
  text = ReadRoutingText(reader);
}

RoutingServerShutdownAbortedOp::RoutingServerShutdownAbortedOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kServerShutdownAborted, kRoutingServerShutdownAborted) {}

// No payload: the code alone completes the operation with success, and reader is not advanced.
void RoutingServerShutdownAbortedOp::ReadPayload(ReadBuffer& reader) {
  (void)reader;
}

RoutingServerShutdownStartedOp::RoutingServerShutdownStartedOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kServerShutdownStarted, kRoutingServerShutdownStarted) {}

// Unlike the aborted notice, the start notice carries a text and a long.
void RoutingServerShutdownStartedOp::ReadPayload(ReadBuffer& reader) {
  text = ReadRoutingText(reader);
  value = reader.ReadLong();
}

// Code 71 pairs with type 30: codes are not in type order, so each constructor must keep its own
// pair.
RoutingGroupMemberCountOp::RoutingGroupMemberCountOp(RoutingConnection* c) : RoutingPushedOp(c, RoutingCode::kGroupMemberCount, kRoutingGroupMemberCount) {}

void RoutingGroupMemberCountOp::ReadPayload(ReadBuffer& reader) {
  groupId = ReadRoutingShort(reader);
  memberCount = ReadRoutingShort(reader);
}

// Shared by the ban and mute notices, whose payloads have the same layout; only the code and type
// given by their constructors differ.
void RoutingSanctionNoticeOp::ReadPayload(ReadBuffer& reader) {
  groupId = ReadRoutingShort(reader);
  on = reader.ReadBool();
  reason = ReadRoutingText(reader);
  // The long is cast to a signed 32-bit value, so a wire value with its top bit set gives a
  // negative seconds count.
  seconds = static_cast<int32_t>(reader.ReadLong());
}

RoutingYouWereBannedOp::RoutingYouWereBannedOp(RoutingConnection* c)
    : RoutingSanctionNoticeOp(c, RoutingCode::kYouWereBanned, kRoutingYouWereBanned) {}

RoutingYouWereMutedOp::RoutingYouWereMutedOp(RoutingConnection* c)
    : RoutingSanctionNoticeOp(c, RoutingCode::kYouWereMuted, kRoutingYouWereMuted) {}

}  // namespace QAVAPI
