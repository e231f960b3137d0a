// The chat-event producers: pushed messages of the current chat connection
// become events for the game's callbacks. They run on the pump thread,
// after the connection's bookkeeping has seen the message.
#include <cstdint>

#include "kit/routing/routing_pushed_ops.h"
#include "matchmaker/chat_connection.h"
#include "matchmaker/events.h"
#include "matchmaker/library_state.h"
#include "matchmaker/text_conversion.h"

using QAVAPI::RoutingOp;
using QAVAPI::ScopedLock;
using QAVAPI::SmartPtr;
using QAVAPI::SmartRoutingClientInfo;
using QAVAPI::SmartRoutingConnection;

namespace {

// The event fields: a name of 19 characters, a text of 1023.
using EventName = char[kEventNameSize];
using EventText = char[kEventTextSize];

// The op's connection when it is the current one; the op keeps it alive.
SmartRoutingConnection* CurrentConnection(RoutingOp* op) {
  QAVAPI::RoutingConnection* connection = op->GetConnection();
  if (!mm_is_current_chatserver(connection)) return nullptr;
  return static_cast<SmartRoutingConnection*>(connection);
}

// The client's name, cut to the event's field. False when the connection
// does not know the client (or it is this client, when that is excluded).
bool ClientName(SmartRoutingConnection* connection, int16_t clientId, bool excludeSelf, EventName& name) {
  ScopedLock guard(connection->ConnectionLock());
  uint16_t id = static_cast<uint16_t>(clientId);
  if (excludeSelf && id == connection->GetOwnId()) return false;
  SmartPtr<SmartRoutingClientInfo> client = connection->GetClient(id);
  if (!client) return false;
  mm_from_wide(name, client->name.c_str(), sizeof name);
  return true;
}

// The server removed the room, or took this client out of it: when it is
// the current room, the game is in none. Under the connection's lock, as a
// granted room is entered (chat_rooms.cpp).
void LeaveIfCurrent(SmartRoutingConnection* connection, int16_t groupId) {
  ScopedLock guard(connection->ConnectionLock());
  int room = static_cast<uint16_t>(groupId);
  mm_state_get().currentRoom.compare_exchange_strong(room, -1);
}

void MemberEvent(uint32_t type, RoutingOp* op, int16_t groupId, int16_t clientId) {
  SmartRoutingConnection* connection = CurrentConnection(op);
  if (!connection) return;
  if (static_cast<uint16_t>(groupId) != mm_state_get().currentRoom.load()) return;
  EventName name;
  if (!ClientName(connection, clientId, true, name)) return;
  mm_push_event(type, name, "");
}

}  // namespace

void mm_on_peer_chat(SmartPtr<QAVAPI::AsyncOp> op) {
  QAVAPI::RoutingPeerChatOp* line = static_cast<QAVAPI::RoutingPeerChatOp*>(op.get());
  if (line->recipients.empty()) return;
  SmartRoutingConnection* connection = CurrentConnection(line);
  if (!connection) return;
  EventName name;
  if (!ClientName(connection, line->senderId, false, name)) return;
  EventText text;
  mm_from_wide(text, line->text.c_str(), sizeof text);
  mm_push_event((line->chatFlags & QAVAPI::kChatEmote) ? MM_EVENT_EMOTE : MM_EVENT_CHAT, name, text);
}

void mm_on_member_joined(SmartPtr<QAVAPI::AsyncOp> op) {
  QAVAPI::RoutingClientJoinedGroupOp* joined = static_cast<QAVAPI::RoutingClientJoinedGroupOp*>(op.get());
  MemberEvent(MM_EVENT_JOINED, joined, joined->groupId, joined->clientId);
}

void mm_on_member_left(SmartPtr<QAVAPI::AsyncOp> op) {
  QAVAPI::RoutingClientLeftGroupOp* left = static_cast<QAVAPI::RoutingClientLeftGroupOp*>(op.get());
  SmartRoutingConnection* connection = CurrentConnection(left);
  if (connection && static_cast<uint16_t>(left->clientId) == connection->GetOwnId()) {
    LeaveIfCurrent(connection, left->groupId);
    return;
  }
  MemberEvent(MM_EVENT_LEFT, left, left->groupId, left->clientId);
}

void mm_on_room_deleted(SmartPtr<QAVAPI::AsyncOp> op) {
  QAVAPI::RoutingGroupDeletedOp* deleted = static_cast<QAVAPI::RoutingGroupDeletedOp*>(op.get());
  if (SmartRoutingConnection* connection = CurrentConnection(deleted)) LeaveIfCurrent(connection, deleted->groupId);
}
