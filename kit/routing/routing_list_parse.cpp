/*
 * Decodes the client, member and group list replies into maps of records. Each parser empties its
 * output, returns early on a failing status, then reads a count and that many entries; member and
 * group entries each come in their own buffer from ReadRoutingEntry, with fields chosen by a parts
 * byte or field mask taken from the reply.
 */
#include "kit/routing/routing_list_parse.h"

#include "kit/routing/routing_connection.h"
#include "kit/routing/routing_wire.h"

namespace QAVAPI {

KitStatus ParseClientList(RoutingConnection* connection, ReadBuffer& reader, RoutingClientMap& clients) {
  // Cleared first: a failing status leaves the map empty, and a throw keeps the entries read
  // before it.
  clients.clear();
  KitStatus status = ReadRoutingShort(reader);
  if (status != QS_Success) return status;
  // The loop ends at the count or, throwing, at the end of the message.
  uint32_t count = reader.ReadShort();
  for (uint32_t i = 0; i < count; ++i) {
    SmartPtr<RoutingClientInfo> client = connection->NewClientInfo();
    client->clientId = reader.ReadShort();
    client->name = ReadRoutingText(reader);
    client->clientFlags = reader.ReadLong();
    clients[client->clientId] = client;
  }
  return QS_Success;
}

KitStatus ParseMemberList(RoutingConnection* connection, ReadBuffer& reader, RoutingMemberList& list) {
  list.members.clear();
  KitStatus status = ReadRoutingShort(reader);
  if (status != QS_Success) return status;
  list.groupId = ReadRoutingShort(reader);
  // parts picks what follows each id and flag byte: 1 the name, 2 the client flags, 3 both.
  list.parts = reader.ReadByte();
  list.unreadValue = ReadRoutingShort(reader);
  uint32_t count = reader.ReadShort();
  for (uint32_t i = 0; i < count; ++i) {
    ReadBuffer entry = ReadRoutingEntry(reader);
    SmartPtr<RoutingMemberInfo> member = connection->NewMemberInfo();
    member->clientId = entry.ReadShort();
    member->memberFlags = entry.ReadByte();
    // Any nonzero parts makes a client record, so parts 4 gives one that carries only the id.
    if (list.parts != 0) {
      member->client = connection->NewClientInfo();
      member->client->clientId = member->clientId;
      if (list.parts & RoutingMemberList::kNames) member->client->name = ReadRoutingText(entry);
      if (list.parts & RoutingMemberList::kClientFlags) member->client->clientFlags = entry.ReadLong();
    }
    list.members[member->clientId] = member;
  }
  return QS_Success;
}

namespace {

void ReadGroupEntry(RoutingConnection* connection, ReadBuffer& entry, int16_t mask, RoutingGroupInfo& group) {
  group.groupId = ReadRoutingShort(entry);
  if (mask & kGroupFieldName) group.name = ReadRoutingText(entry);
  if (mask & kGroupFieldCaptain) group.captainId = ReadRoutingShort(entry);
  if (mask & kGroupFieldMaxPlayers) group.maxPlayers = ReadRoutingShort(entry);
  if (mask & kGroupFieldFlags) group.groupFlags = entry.ReadLong();
  if (mask & kGroupFieldValue) group.groupValue = entry.ReadLong();
  // Observer count (0x40) comes before member count (0x20) on the wire, so this read order, not
  // the bit order, must stay.
  if (mask & kGroupFieldObserverCount) group.observerCount = ReadRoutingShort(entry);
  if (mask & kGroupFieldMemberCount) group.memberCount = ReadRoutingShort(entry);
  // The ids are counted by memberCount, so they are read only when the mask carries that count
  // too; these members get no client record.
  if ((mask & kGroupFieldMembers) && (mask & kGroupFieldMemberCount)) {
    for (int i = 0; i < group.memberCount; ++i) {
      SmartPtr<RoutingMemberInfo> member = connection->NewMemberInfo();
      member->clientId = entry.ReadShort();
      member->memberFlags = entry.ReadByte();
      group.members[member->clientId] = member;
    }
  }
}

}  // namespace

KitStatus ParseGroupList(RoutingConnection* connection, ReadBuffer& reader, int16_t& fieldMask,
                         RoutingGroupMap& groups) {
  groups.clear();
  KitStatus status = ReadRoutingShort(reader);
  if (status != QS_Success) return status;
  // Set only after a successful status; a failing reply leaves fieldMask as the caller had it.
  fieldMask = ReadRoutingShort(reader);
  uint32_t count = reader.ReadShort();
  for (uint32_t i = 0; i < count; ++i) {
    ReadBuffer entry = ReadRoutingEntry(reader);
    SmartPtr<RoutingGroupInfo> group = connection->NewGroupInfo();
    ReadGroupEntry(connection, entry, fieldMask, *group);
    // Keyed as unsigned, so a group id of -1 is stored under 65535.
    groups[static_cast<uint16_t>(group->groupId)] = group;
  }
  return QS_Success;
}

}  // namespace QAVAPI
