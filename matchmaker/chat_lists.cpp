// The chat servers, rooms and members as arrays for the game. Rooms and
// members are read from the connection's bookkeeping under its lock, which
// the pump thread's updates also take.
#include "matchmaker/chat_lists.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/routing/routing_protocol.h"
#include "kit/socket_address.h"
#include "matchmaker/chat_connection.h"
#include "matchmaker/library_state.h"
// Exported the same in both builds.
#include "matchmaker/matchmaker.h"
#include "matchmaker/lifecycle.h"
#include "matchmaker/text_conversion.h"
#include "matchmaker/trace.h"

using QAVAPI::RoutingGroupInfo;
using QAVAPI::ScopedLock;
using QAVAPI::SmartPtr;

namespace {

// The room record's flags: 1 for group flag 4, 2 for group flag 0x80.
int RoomFlags(uint32_t groupFlags) { return ((groupFlags & 0x4u) ? 1 : 0) | ((groupFlags & 0x80u) ? 2 : 0); }

// A group counts as a room only when it carries the chat-room flag; both passes of the room list
// use this test, so the count and the filled records agree.
bool IsRoom(const RoutingGroupInfo& group) { return (group.groupFlags & QAVAPI::kGroupFlagChatRoom) != 0; }

}  // namespace

QAVAPI::SocketAddress mm_chatserver_address(const matchmaker_chatserver& server) {
  // address_text may fill its whole field without a terminator, so it is copied into a buffer one
  // byte longer and terminated there before parsing.
  char text[sizeof server.address_text + 1];
  std::memcpy(text, server.address_text, sizeof server.address_text);
  text[sizeof server.address_text] = '\0';
  QAVAPI::SocketAddress address;
  address.SetFromText(text);
  return address;
}

SmartPtr<QAVAPI::GetDirOp> mm_chatserver_list_query() {
  // Services only, with display names and net addresses, no type bytes.
  return mm_directory_query(u"/DemoTitle", 0x4000022u);
}

void mm_build_chatserver_list(const std::list<SmartPtr<QAVAPI::DirEntity>>& entities, matchmaker_chatserver** list,
                              int* count) {
  matchmaker_chatserver* servers = nullptr;
  int n = 0;
  if (!entities.empty()) {
    // calloc zeroes every record, so names and address texts shorter than their fields stay
    // terminated; on failure the caller gets a null list and a count of 0.
    servers = static_cast<matchmaker_chatserver*>(std::calloc(entities.size(), sizeof(matchmaker_chatserver)));
    if (servers) {
      for (const SmartPtr<QAVAPI::DirEntity>& entity : entities) {
        matchmaker_chatserver& server = servers[n];
        server.index = n;
        mm_from_wide(server.name, entity->displayName.c_str(), sizeof server.name);
        std::string text = entity->GetAddress().ToText();
        // At most one byte less than the field is copied and the last byte stays zero from calloc,
        // so a long address text is cut, not left open.
        std::strncpy(server.address_text, text.c_str(), sizeof server.address_text - 1);
        ++n;
      }
    }
  }
  // Without a list pointer the caller gets only the count, and the array is freed so it does not
  // leak.
  if (list) *list = servers;
  else std::free(servers);
  if (count) *count = n;
}

extern "C" int matchmaker_chatroom_list_get(matchmaker_chatroom** list, int* count) {
  mm_chat_ptr connection = mm_chat_connection_or_say();
  if (!connection) return 0;
  matchmaker_chatroom* rooms = nullptr;
  int n = 0;
  {
    // The lock is held across counting and filling, so the pump thread cannot add or remove a
    // group between the passes and i never passes n.
    ScopedLock guard(connection->ConnectionLock());
    const QAVAPI::RoutingGroupMap& groups = connection->Groups();
    for (const auto& entry : groups) {
      if (IsRoom(*entry.second)) ++n;
    }
    if (n > 0) {
      rooms = static_cast<matchmaker_chatroom*>(std::calloc(static_cast<size_t>(n), sizeof(matchmaker_chatroom)));
      if (!rooms) n = 0;
    }
    int i = 0;
    for (const auto& entry : groups) {
      if (!rooms || !IsRoom(*entry.second)) continue;
      const RoutingGroupInfo& group = *entry.second;
      matchmaker_chatroom& room = rooms[i];
      room.index = i;
      mm_from_wide(room.name, group.name.c_str(), sizeof room.name);
      room.flags = RoomFlags(group.groupFlags);
      // The member count is whatever the connection's records hold for the group at the time of
      // the call.
      room.member_count = static_cast<int>(group.members.size());
      room.group_id = static_cast<uint16_t>(group.groupId);
      ++i;
    }
  }
  if (list) *list = rooms;
  else std::free(rooms);
  if (count) *count = n;
  return 1;
}

extern "C" int matchmaker_chatroom_members_get(matchmaker_member** list, int* count) {
  if (count) *count = 0;
  if (list) *list = nullptr;
  // Checked before the connection, so a caller outside any room gets this line rather than the one
  // from mm_chat_connection_or_say.
  int room = mm_state_get().currentRoom.load();
  if (room == -1) {
    mm_trace("MM: Could not get a member list, you're not in a room.\n");
    return 0;
  }
  mm_chat_ptr connection = mm_chat_connection_or_say();
  if (!connection) return 0;
  ScopedLock guard(connection->ConnectionLock());
  // The group may be gone from the records since the room was entered, which gives the same line
  // as having no room.
  SmartPtr<RoutingGroupInfo> group = connection->GetGroup(static_cast<int16_t>(room));
  if (!group) {
    mm_trace("MM: Could not get a member list, you're not in a room.\n");
    return 0;
  }
  size_t n = group->members.size();
  // An array comes with every 1, also for an empty room.
  matchmaker_member* members = static_cast<matchmaker_member*>(std::calloc(n ? n : 1, sizeof(matchmaker_member)));
  if (!members) return 0;
  size_t i = 0;
  for (const auto& entry : group->members) {
    const QAVAPI::RoutingMemberInfo& member = *entry.second;
    // A member without client info keeps an all-zero name, so its slot is an empty string and the
    // count still matches the room's size.
    if (member.client) mm_from_wide(members[i].name, member.client->name.c_str(), sizeof members[i].name);
    ++i;
  }
  if (list) *list = members;
  else std::free(members);
  // An empty room reports 0 here even though one record was allocated.
  if (count) *count = static_cast<int>(n);
  return 1;
}
