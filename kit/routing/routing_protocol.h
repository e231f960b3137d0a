// The routing (chat) protocol's numbers: the header bytes of every
// message, the message codes on the wire and the operation types that
// index the connection's per-type completions. Codes and types differ:
// pushed message 32, for one, is operation type 24.
#pragma once
#include <cstdint>

namespace QAVAPI {

// Every routing message begins: header form 3 (short), service 7, code.
constexpr uint8_t kRoutingHeaderForm = 3;
constexpr uint8_t kRoutingService = 7;
constexpr uint8_t kRoutingLengthFieldSize = 2;

enum RoutingOpType : int {
  kRoutingNoType = 0,
  kRoutingBanClient = 3,
  kRoutingBecomeModerator = 4,
  kRoutingClientFlagsChanged = 6,
  kRoutingClientJoinedGroup = 7,
  kRoutingClientJoinedServer = 8,
  kRoutingClientLeftGroup = 9,
  kRoutingClientLeftServer = 10,
  kRoutingCreateGroup = 12,
  kRoutingDataObjectCreated = 13,
  kRoutingDataObjectDeleted = 14,
  kRoutingDataObjectModified = 15,
  kRoutingGetClientList = 20,
  kRoutingGetGroupList = 21,
  kRoutingGetMembersOfGroup = 22,
  kRoutingGroupCaptainChanged = 23,
  kRoutingGroupCreated = 24,
  kRoutingGroupDeleted = 25,
  kRoutingGroupFlagsChanged = 26,
  kRoutingGroupInvitation = 27,
  kRoutingGroupJoinAttempt = 28,
  kRoutingGroupMaxPlayersChanged = 29,
  kRoutingGroupMemberCount = 30,
  kRoutingGroupNameChanged = 31,
  kRoutingGroupObserverCount = 32,
  kRoutingJoinGroup = 34,
  kRoutingLeaveGroup = 35,
  kRoutingMemberFlagsChanged = 36,
  kRoutingMuteClient = 38,
  kRoutingPeerChat = 39,
  kRoutingPeerData = 40,
  kRoutingRegisterClient = 42,
  kRoutingSendChat = 44,
  kRoutingServerAlert = 48,
  kRoutingServerShutdownAborted = 49,
  kRoutingServerShutdownStarted = 50,
  kRoutingSetClientFlags = 51,
  kRoutingYouWereBanned = 58,
  kRoutingYouWereMuted = 59,
};
constexpr int kRoutingOpTypeCount = 60;

// Message codes on the wire.
namespace RoutingCode {
// Requests.
constexpr uint8_t kBanClient = 3;
constexpr uint8_t kBecomeModerator = 4;
constexpr uint8_t kCreateGroup = 13;
constexpr uint8_t kGetClientList = 24;
constexpr uint8_t kGetGroupList = 26;
constexpr uint8_t kGetMembersOfGroup = 30;
constexpr uint8_t kJoinGroup = 42;
constexpr uint8_t kLeaveGroup = 43;
constexpr uint8_t kMuteClient = 46;
constexpr uint8_t kRegisterClient = 52;
constexpr uint8_t kSendChat = 54;
constexpr uint8_t kSetClientFlags = 60;
// Replies.
constexpr uint8_t kCreateGroupReply = 12;
constexpr uint8_t kClientListReply = 23;
constexpr uint8_t kGroupListReply = 25;
constexpr uint8_t kMemberListReply = 29;
constexpr uint8_t kJoinGroupReply = 41;
constexpr uint8_t kRegisterClientReply = 51;
constexpr uint8_t kStatusReply = 66;
// Pushed by the server.
constexpr uint8_t kClientFlagsChanged = 6;
constexpr uint8_t kClientJoinedGroup = 7;
constexpr uint8_t kClientJoinedServer = 8;
constexpr uint8_t kClientLeftGroup = 9;
constexpr uint8_t kClientLeftServer = 10;
constexpr uint8_t kDataObjectCreated = 14;
constexpr uint8_t kDataObjectDeleted = 15;
constexpr uint8_t kDataObjectModified = 16;
constexpr uint8_t kGroupCaptainChanged = 31;
constexpr uint8_t kGroupCreated = 32;
constexpr uint8_t kGroupDeleted = 33;
constexpr uint8_t kGroupFlagsChanged = 34;
constexpr uint8_t kGroupInvitation = 35;
constexpr uint8_t kGroupJoinAttempt = 36;
constexpr uint8_t kGroupMaxPlayersChanged = 37;
constexpr uint8_t kGroupNameChanged = 38;
constexpr uint8_t kGroupObserverCount = 39;
constexpr uint8_t kMemberFlagsChanged = 44;
constexpr uint8_t kPeerChat = 47;
constexpr uint8_t kPeerData = 48;
constexpr uint8_t kServerAlert = 57;
constexpr uint8_t kServerShutdownAborted = 58;
constexpr uint8_t kServerShutdownStarted = 59;
constexpr uint8_t kYouWereBanned = 69;
constexpr uint8_t kYouWereMuted = 70;
constexpr uint8_t kGroupMemberCount = 71;
}  // namespace RoutingCode

// Chat flags of a chat line.
constexpr int16_t kChatWantsReply = 1;
constexpr int16_t kChatEmote = 2;
constexpr int16_t kChatPrivate = 4;

// Field mask bits of a group-list request and its entries.
constexpr int16_t kGroupFieldName = 0x01;
constexpr int16_t kGroupFieldCaptain = 0x02;
constexpr int16_t kGroupFieldMaxPlayers = 0x04;
constexpr int16_t kGroupFieldFlags = 0x08;
constexpr int16_t kGroupFieldValue = 0x10;
constexpr int16_t kGroupFieldMemberCount = 0x20;
constexpr int16_t kGroupFieldObserverCount = 0x40;
constexpr int16_t kGroupFieldMembers = 0x80;

// Group flag of a chat room.
constexpr uint32_t kGroupFlagChatRoom = 2048;

// Register options: bit 4 also sends the client list.
constexpr uint32_t kRegisterWantsClientList = 4;
// Join options: bit 1 also sends the member list.
constexpr uint8_t kJoinWantsMembers = 1;

}  // namespace QAVAPI
