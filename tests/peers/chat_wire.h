// The chat (routing) server's messages as the emulated server writes them:
// header form 3, service 7, the code, then the fields. Built with the peers'
// own writer, so a fault in the client's encoding is not mirrored.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/peer_wire.h"

namespace peers {
namespace chat {

// Builds each chat message as a byte string that starts with a three-byte header: form 3, service
// 7 and the message code. After the header come the fields, in wire order. Every builder starts
// from Message(code) and appends its fields to the same writer by chained calls, then returns
// Data(). No builder keeps state, so they may be called in any order and from any thread. Most
// texts go through the writer's WStr2; only the data-object names use the one-byte-count WStr1
// defined here.
constexpr uint8_t kService = 7;

// Requests a client sends.
constexpr uint8_t kBanClient = 3, kBecomeModerator = 4, kCreateGroup = 13, kGetClientList = 24, kGetGroupList = 26,
                  kGetMembersOfGroup = 30, kJoinGroup = 42, kLeaveGroup = 43, kMuteClient = 46,
                  kRegisterClient = 52, kSendChat = 54, kSetClientFlags = 60;
// Replies.
constexpr uint8_t kStatusReply = 66, kCreateGroupReply = 12, kJoinGroupReply = 41, kRegisterReply = 51,
                  kClientListReply = 23, kGroupListReply = 25, kMemberListReply = 29;
// Pushed messages.
constexpr uint8_t kClientFlagsChanged = 6, kClientJoinedGroup = 7, kClientJoinedServer = 8, kClientLeftGroup = 9,
                  kClientLeftServer = 10, kDataObjectCreated = 14, kDataObjectDeleted = 15,
                  kDataObjectModified = 16, kGroupCaptainChanged = 31, kGroupCreated = 32, kGroupDeleted = 33,
                  kGroupFlagsChanged = 34, kGroupInvitation = 35, kGroupJoinAttempt = 36,
                  kGroupMaxPlayersChanged = 37, kGroupNameChanged = 38, kGroupObserverCount = 39,
                  kMemberFlagsChanged = 44, kPeerChat = 47, kPeerData = 48, kServerAlert = 57,
                  kServerShutdownAborted = 58, kServerShutdownStarted = 59, kYouWereBanned = 69,
                  kYouWereMuted = 70, kGroupMemberCount = 71;

// Chat flags of request 54 and message 47.
constexpr int16_t kWantsReply = 1, kEmote = 2, kPrivate = 4;
// Field mask bits of the group list.
constexpr int16_t kGroupName = 1, kGroupCaptain = 2, kGroupMax = 4, kGroupFlags = 8, kGroupSecond = 0x10,
                  kGroupMemberCountField = 0x20, kGroupObservers = 0x40, kGroupMembers = 0x80;

// A message of this code with nothing behind the header yet.
inline WireWriter Message(uint8_t code) {
  // A fresh writer per call, so two messages never share a buffer.
  WireWriter w;
  w.U8(3).U8(kService).U8(code);
  return w;
}

// Text with a one-byte unit count.
inline WireWriter& WStr1(WireWriter& w, const std::u16string& text) {
  // The count is in UTF-16 units, not bytes: u"abc" writes 3, followed by three U16 values.
  w.U8(static_cast<uint8_t>(text.size()));
  // Each unit is written separately, so a surrogate pair counts as two units and goes out as two
  // values.
  for (char16_t unit : text) w.U16(unit);
  return w;
}

// A status reply is only the header and one signed 16-bit status, which makes it five bytes in all
// if S16 writes two.
inline Bytes StatusReply(int16_t status) { return Message(kStatusReply).S16(status).Data(); }

inline Bytes ClientFlagsChanged(uint16_t client, uint32_t flags) {
  return Message(kClientFlagsChanged).U16(client).U32(flags).Data();
}
inline Bytes ClientJoinedGroup(int16_t group, uint16_t client, uint8_t memberFlags,
                               const std::optional<std::u16string>& name, std::optional<uint32_t> flags) {
  WireWriter w = Message(kClientJoinedGroup);
  // The first byte says which optional fields follow: 1 for a name, 2 for flags. A name alone
  // gives 1 and both give 3. The fields then come after the member flags, name first, and only
  // when present.
  w.U8(static_cast<uint8_t>((name ? 1 : 0) | (flags ? 2 : 0))).S16(group).U16(client).U8(memberFlags);
  if (name) w.WStr2(*name);
  if (flags) w.U32(*flags);
  return w.Data();
}
inline Bytes ClientJoinedServer(uint16_t client, const std::u16string& name, uint32_t flags) {
  // Unlike ClientJoinedGroup, name and flags are always written here.
  return Message(kClientJoinedServer).U16(client).WStr2(name).U32(flags).Data();
}
inline Bytes ClientLeftGroup(int16_t group, uint16_t client) {
  return Message(kClientLeftGroup).S16(group).U16(client).Data();
}
inline Bytes ClientLeftServer(uint16_t client) { return Message(kClientLeftServer).U16(client).Data(); }
inline Bytes DataObjectCreated(int16_t id, const std::string& key, const std::u16string& name, const Bytes& data) {
  WireWriter w = Message(kDataObjectCreated);
  // The key is a narrow string (Str1); the name that follows is UTF-16 with a one-byte count,
  // through WStr1.
  w.S16(id).Str1(key);
  // WStr1 returns the same writer, so the data buffer is appended after the name.
  return WStr1(w, name).Buf2(data).Data();
}
inline Bytes DataObjectDeleted(int16_t id, const std::string& key, const std::u16string& name) {
  WireWriter w = Message(kDataObjectDeleted);
  w.S16(id).Str1(key);
  return WStr1(w, name).Data();
}
inline Bytes DataObjectModified(int16_t id, const std::string& key, const std::u16string& name, int16_t value,
                                bool flag, const Bytes& data) {
  WireWriter w = Message(kDataObjectModified);
  // Same prefix as DataObjectCreated: id, key, name. The value, a flag byte and the data follow
  // it.
  w.S16(id).Str1(key);
  // The flag travels as one byte, 1 or 0.
  return WStr1(w, name).S16(value).U8(flag ? 1 : 0).Buf2(data).Data();
}
inline Bytes GroupCaptainChanged(int16_t group, int16_t captain) {
  return Message(kGroupCaptainChanged).S16(group).S16(captain).Data();
}
inline Bytes GroupCreated(int16_t group, const std::u16string& name, int16_t maxPlayers, uint32_t flags,
                          uint32_t second) {
  // The group's second flags word follows its flags, as in GroupFlagsChanged.
  return Message(kGroupCreated).S16(group).WStr2(name).S16(maxPlayers).U32(flags).U32(second).Data();
}
inline Bytes GroupDeleted(int16_t group) { return Message(kGroupDeleted).S16(group).Data(); }
inline Bytes GroupFlagsChanged(int16_t group, uint32_t flags, uint32_t second) {
  return Message(kGroupFlagsChanged).S16(group).U32(flags).U32(second).Data();
}
inline Bytes GroupInvitation(int16_t group, uint16_t inviter, bool flag, const std::u16string& text) {
  // The inviter's flag goes as one byte before the text.
  return Message(kGroupInvitation).S16(group).U16(inviter).U8(flag ? 1 : 0).WStr2(text).Data();
}
inline Bytes GroupJoinAttempt(uint16_t client, int16_t second, const std::u16string& text, uint8_t byte) {
  // The trailing byte is written as given, after the text.
  return Message(kGroupJoinAttempt).U16(client).S16(second).WStr2(text).U8(byte).Data();
}
inline Bytes GroupMaxPlayersChanged(int16_t group, int16_t maxPlayers) {
  return Message(kGroupMaxPlayersChanged).S16(group).S16(maxPlayers).Data();
}
inline Bytes GroupNameChanged(int16_t group, const std::u16string& name) {
  return Message(kGroupNameChanged).S16(group).WStr2(name).Data();
}
inline Bytes GroupObserverCount(int16_t group, int16_t count) {
  return Message(kGroupObserverCount).S16(group).S16(count).Data();
}
inline Bytes MemberFlagsChanged(int16_t group, uint16_t client, uint8_t flags) {
  return Message(kMemberFlagsChanged).S16(group).U16(client).U8(flags).Data();
}
inline Bytes PeerChat(uint16_t sender, int16_t chatFlags, const std::u16string& text,
                      const std::vector<int16_t>& recipients) {
  WireWriter w = Message(kPeerChat);
  // The recipient count is written before the entries. An empty vector writes count 0 and no
  // entries, and the message ends there.
  w.U16(sender).S16(chatFlags).WStr2(text).U16(static_cast<uint16_t>(recipients.size()));
  // Each recipient is a signed 16-bit entry, in the vector's order.
  for (int16_t recipient : recipients) w.S16(recipient);
  return w.Data();
}
// The payload goes through Buf2, after the sender id.
inline Bytes PeerData(uint16_t client, const Bytes& data) { return Message(kPeerData).U16(client).Buf2(data).Data(); }
inline Bytes ServerAlert(const std::u16string& text) { return Message(kServerAlert).WStr2(text).Data(); }
// Header only: three bytes, no fields.
inline Bytes ServerShutdownAborted() { return Message(kServerShutdownAborted).Data(); }
inline Bytes ServerShutdownStarted(const std::u16string& text, uint32_t value) {
  // The value follows the text.
  return Message(kServerShutdownStarted).WStr2(text).U32(value).Data();
}
// Ban and mute notices: reason before seconds on the wire.
inline Bytes YouWereBanned(int16_t group, bool on, const std::u16string& reason, uint32_t seconds) {
  // The on/off state is a byte, 1 or 0, before the reason.
  return Message(kYouWereBanned).S16(group).U8(on ? 1 : 0).WStr2(reason).U32(seconds).Data();
}
inline Bytes YouWereMuted(int16_t group, bool on, const std::u16string& reason, uint32_t seconds) {
  // Same layout as YouWereBanned; only the code differs.
  return Message(kYouWereMuted).S16(group).U8(on ? 1 : 0).WStr2(reason).U32(seconds).Data();
}
inline Bytes GroupMemberCount(int16_t group, int16_t count) {
  // Two signed 16-bit fields after the header: group, then count.
  return Message(kGroupMemberCount).S16(group).S16(count).Data();
}

}  // namespace chat
}  // namespace peers
