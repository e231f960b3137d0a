#include "kit/routing/routing_group_ops.h"

#include "kit/routing/routing_list_parse.h"
#include "kit/routing/routing_wire.h"

namespace QAVAPI {
namespace {

// Whether a reply names a group other than groupId: the group id follows
// its status when it has one (a successful reply always does).
bool NamesAnotherGroup(ReadBuffer& reply, int16_t groupId) {
  return reply.Remaining() >= 2 && ReadRoutingShort(reply) != groupId;
}

}  // namespace

RoutingCreateGroupOp::RoutingCreateGroupOp(RoutingConnection* connection) : RoutingOp(connection) {}

void RoutingCreateGroupOp::SendRequest() {
  created_ = false;
  BeginRequest(RoutingCode::kCreateGroup);
  WriteBuffer& out = Request();
  out.AppendShort(static_cast<uint16_t>(groupId));
  out.AppendWString(name, 2);
  out.AppendWString(password, 2);
  out.AppendShort(static_cast<uint16_t>(maxPlayers));
  out.AppendByte(join);
  out.AppendLong(groupFlags);
  out.AppendLong(groupValue);
  SendRequestBuffer(true);
}

bool RoutingCreateGroupOp::IsOwnRoomReply(uint8_t code, ReadBuffer reply, KitStatus& status) const {
  // After its create reply only its join is its own.
  if (code == RoutingCode::kCreateGroupReply && !created_) {
    status = ReadRoutingShort(reply);
    if (status != QS_Success) return true;
    ReadRoutingShort(reply);
    // Another create's room: a later create of that name may be waiting.
    return ReadRoutingText(reply) == name;
  }
  // The join of the created group; before the group was created, or of
  // another group, a join reply is another request's.
  if (code == RoutingCode::kJoinGroupReply && join && created_) {
    status = ReadRoutingShort(reply);
    return !NamesAnotherGroup(reply, groupId);
  }
  return false;
}

KitStatus RoutingCreateGroupOp::ParseReply(uint8_t code, ReadBuffer& reader) {
  KitStatus status = QS_Success;
  if (!IsOwnRoomReply(code, reader, status)) return QS_RoutingOp_DontWantReply;
  if (code != RoutingCode::kCreateGroupReply || status != QS_Success) return status;
  ReadRoutingShort(reader);
  groupId = ReadRoutingShort(reader);
  created_ = true;
  return join ? QS_RoutingOp_NeedMoreReplies : QS_Success;
}

SmartPtr<RoutingOp> RoutingCreateGroupOp::NewStandIn() const {
  SmartPtr<RoutingCreateGroupOp> standIn = new RoutingCreateGroupOp(GetConnection());
  standIn->groupId = groupId;
  standIn->name = name;
  standIn->join = join;
  standIn->created_ = created_;
  return AsStandIn(standIn.get());
}

bool RoutingCreateGroupOp::TakeLateGrant(const RoutingOp& standIn) {
  // A stand-in of a create is a create of the same name.
  const int16_t room = static_cast<const RoutingCreateGroupOp&>(standIn).groupId;
  if (room == groupId) return false;
  groupId = room;
  return true;
}

RoutingJoinGroupOp::RoutingJoinGroupOp(RoutingConnection* connection) : RoutingOp(connection) {}

void RoutingJoinGroupOp::SendRequest() {
  joined_ = false;
  BeginRequest(RoutingCode::kJoinGroup);
  WriteBuffer& out = Request();
  out.AppendShort(static_cast<uint16_t>(groupId));
  out.AppendWString(password, 2);
  out.AppendWString(secondText, 2);
  out.AppendByte(options);
  out.AppendByte(secondByte);
  SendRequestBuffer(true);
}

bool RoutingJoinGroupOp::IsOwnRoomReply(uint8_t code, ReadBuffer reply, KitStatus& status) const {
  // After its grant only its member list is its own.
  if (code == RoutingCode::kJoinGroupReply && !joined_) {
    status = ReadRoutingShort(reply);
    // Another group's reply: the dispatch offers it afresh to the next one.
    return ReadRoutingShort(reply) == groupId;
  }
  // The server sends the member list right after its successful join
  // reply; one before it, or of another group, is another request's and
  // goes on to the next operation.
  if (code == RoutingCode::kMemberListReply && joined_) {
    status = ReadRoutingShort(reply);
    return !NamesAnotherGroup(reply, groupId);
  }
  return false;
}

KitStatus RoutingJoinGroupOp::ParseReply(uint8_t code, ReadBuffer& reader) {
  KitStatus status = QS_Success;
  if (!IsOwnRoomReply(code, reader, status)) return QS_RoutingOp_DontWantReply;
  if (code == RoutingCode::kMemberListReply) {
    RoutingMemberList list;
    status = ParseMemberList(GetConnection(), reader, list);
    members.swap(list.members);
    return status;
  }
  ReadRoutingShort(reader);
  ReadRoutingShort(reader);
  groupName = ReadRoutingText(reader);
  if (status == QS_RoutingServG2_Pending) return QS_RoutingOp_NeedMoreReplies;
  if (status != QS_Success) return status;
  joined_ = true;
  return (options & kJoinWantsMembers) ? QS_RoutingOp_NeedMoreReplies : QS_Success;
}

SmartPtr<RoutingOp> RoutingJoinGroupOp::NewStandIn() const {
  SmartPtr<RoutingJoinGroupOp> standIn = new RoutingJoinGroupOp(GetConnection());
  standIn->groupId = groupId;
  standIn->options = options;
  standIn->joined_ = joined_;
  return AsStandIn(standIn.get());
}

RoutingGetGroupListOp::RoutingGetGroupListOp(RoutingConnection* connection, int16_t fieldMask)
    : RoutingOp(connection), fieldMask(fieldMask) {}

void RoutingGetGroupListOp::SendRequest() {
  groups.clear();
  BeginRequest(RoutingCode::kGetGroupList);
  Request().AppendShort(static_cast<uint16_t>(fieldMask));
  SendRequestBuffer(true);
}

KitStatus RoutingGetGroupListOp::ParseReply(uint8_t code, ReadBuffer& reader) {
  if (code != RoutingCode::kGroupListReply) return QS_RoutingOp_DontWantReply;
  return ParseGroupList(GetConnection(), reader, fieldMask, groups);
}

}  // namespace QAVAPI
