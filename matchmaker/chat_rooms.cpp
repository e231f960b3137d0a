#include "matchmaker/chat_rooms.h"

#include "kit/routing/routing_protocol.h"
#include "matchmaker/library_state.h"
// Exported the same in both builds.
#include "matchmaker/matchmaker.h"
#include "matchmaker/text_conversion.h"
#include "matchmaker/trace.h"

using QAVAPI::SmartPtr;
using QAVAPI::SmartRoutingConnection;

namespace {

constexpr int kRoomTextLimit = 128;
constexpr int kLineLimit = 512;
// The server gives a created room its id.
constexpr int16_t kNewGroupId = -1;

std::u16string Wide(const char* text, int limit) {
  std::u16string wide(static_cast<size_t>(limit), u'\0');
  mm_to_wide(&wide[0], text, limit);
  wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  return wide;
}

}  // namespace

SmartPtr<QAVAPI::RoutingJoinGroupOp> mm_new_join_op(SmartRoutingConnection* connection, const matchmaker_chatroom& room,
                                                    const char* password) {
  SmartPtr<QAVAPI::RoutingJoinGroupOp> op = new QAVAPI::RoutingJoinGroupOp(connection);
  op->groupId = static_cast<int16_t>(room.group_id & 0xFFFF);
  op->password = Wide(password, kRoomTextLimit);
  op->options = QAVAPI::kJoinWantsMembers;
  return op;
}

SmartPtr<QAVAPI::RoutingCreateGroupOp> mm_new_create_op(const char* name, const char* password) {
  if (!name) {
    mm_trace("MM: Room is NULL cannot create chatroom.\n");
    return nullptr;
  }
  mm_chat_ptr connection = mm_chat_connection();
  if (!connection) {
    mm_trace("MM: Not connected to a server, cannot create a chatroom.\n");
    return nullptr;
  }
  mm_leave_room();
  SmartPtr<QAVAPI::RoutingCreateGroupOp> op = new QAVAPI::RoutingCreateGroupOp(connection);
  op->groupId = kNewGroupId;
  op->name = Wide(name, kRoomTextLimit);
  op->password = Wide(password, kRoomTextLimit);
  op->maxPlayers = 0;
  op->join = 1;
  op->groupFlags = QAVAPI::kGroupFlagChatRoom;
  op->groupValue = 0;
  return op;
}

namespace {

// The room a join or create was granted; read under the connection's
// lock, as a late grant changes it.
int16_t GrantedRoom(const QAVAPI::RoutingOp& op) {
  if (op.GetType() == QAVAPI::kRoutingCreateGroup) return static_cast<const QAVAPI::RoutingCreateGroupOp&>(op).groupId;
  return static_cast<const QAVAPI::RoutingJoinGroupOp&>(op).groupId;
}

// Under the connection's lock, as a removal leaves the current room
// (chat_events.cpp), so that whichever comes second sees the other: the
// room is entered unless the records no longer allow lines there.
void EnterGrantedRoom(SmartRoutingConnection* connection, const QAVAPI::RoutingOp& op) {
  const int16_t room = GrantedRoom(op);
  mm_state_get().currentRoom.store(connection->MayChatIn(room) ? static_cast<uint16_t>(room) : -1);
}

}  // namespace

void mm_room_granted(QAVAPI::RoutingOp* op) {
  SmartRoutingConnection* connection = static_cast<SmartRoutingConnection*>(op->GetConnection());
  mm_state& state = mm_state_get();
  QAVAPI::ScopedLock guard(connection->ConnectionLock());
  EnterGrantedRoom(connection, *op);
  QAVAPI::ScopedLock chatGuard(state.chatLock);
  state.roomRequest = op;
}

void mm_on_late_grant(SmartPtr<QAVAPI::AsyncOp> op) {
  QAVAPI::RoutingOp* request = static_cast<QAVAPI::RoutingOp*>(op.get());
  SmartRoutingConnection* connection = static_cast<SmartRoutingConnection*>(request->GetConnection());
  mm_state& state = mm_state_get();
  QAVAPI::ScopedLock guard(connection->ConnectionLock());
  QAVAPI::ScopedLock chatGuard(state.chatLock);
  // Not yet taken by the game, which then enters the late room itself, or
  // a request whose room the game has left.
  if (state.roomRequest.get() == request) EnterGrantedRoom(connection, *request);
}

void mm_leave_room() {
  mm_state& state = mm_state_get();
  {
    QAVAPI::ScopedLock chatGuard(state.chatLock);
    state.roomRequest = nullptr;
  }
  int room = state.currentRoom.load();
  if (room == -1) return;
  mm_chat_ptr connection = mm_chat_connection();
  if (connection) connection->LeaveGroup(static_cast<int16_t>(room), nullptr);
  state.currentRoom.store(-1);
}

extern "C" int matchmaker_chatroom_mesg(const char* text) {
  mm_state& state = mm_state_get();
  int room = state.currentRoom.load();
  if (room == -1) return 0;
  mm_chat_ptr connection = mm_chat_connection();
  if (!connection) return 0;
  // Lines go only to a room that the connection's records list this client
  // in, or one it has just created there: a room kept from an earlier chat
  // server is another one here, which it never joined.
  if (!connection->MayChatIn(static_cast<int16_t>(room))) return 0;
  // To the current room rather than the connection's default group: that
  // is the room joined last, and a room created since would not get the
  // lines typed in it.
  return connection->HandleChatInput(Wide(text, kLineLimit), static_cast<int16_t>(room)) ? 1 : 0;
}
