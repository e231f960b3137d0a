/*
 * Adapts the list parsers to the operation interface: each ParseReply declines every code but its
 * own reply and returns the parser's status as the final status.
 */
#include "kit/routing/routing_list_readers.h"

#include "kit/routing/routing_connection.h"
#include "kit/routing/routing_list_parse.h"

namespace QAVAPI {

KitStatus RoutingGetClientListOp::ParseReply(uint8_t code, ReadBuffer& reader) {
  if (code != RoutingCode::kClientListReply) return QS_RoutingOp_DontWantReply;
  return ParseClientList(GetConnection(), reader, clients);
}

KitStatus RoutingGetMembersOfGroupOp::ParseReply(uint8_t code, ReadBuffer& reader) {
  if (code != RoutingCode::kMemberListReply) return QS_RoutingOp_DontWantReply;
  RoutingMemberList list;
  KitStatus status = ParseMemberList(GetConnection(), reader, list);
  // list starts fresh, so a failing status sets groupId to 0, both flags false and members empty;
  // a throw leaves every field as it was.
  groupId = list.groupId;
  namesIncluded = (list.parts & RoutingMemberList::kNames) != 0;
  flagsIncluded = (list.parts & RoutingMemberList::kClientFlags) != 0;
  unreadValue = list.unreadValue;
  members.swap(list.members);
  return status;
}

}  // namespace QAVAPI
