// The chat exports that queue requests for matchmaker_ping, and the work
// of those requests: the chat-server list, the join chain (connect,
// registration, room list) and the room joins and creations.
#include <cstring>

#include "kit/dir_get_op.h"
#include "kit/socket_address.h"
#include "matchmaker/chat_connection.h"
#include "matchmaker/chat_lists.h"
#include "matchmaker/chat_rooms.h"
#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"
#include "matchmaker/trace.h"

using QAVAPI::GetDirOp;
using QAVAPI::SmartPtr;

namespace {

// A follow-up goes to the connection its request was started on, and only
// while that is still the current one: a connection that was left or
// replaced is not asked for anything more.
bool StillCurrent(const mm_request& request) {
  return request.chat && mm_chat_connection().get() == request.chat.get();
}

void QueueOnConnection(uint32_t kind, SmartPtr<QAVAPI::AsyncOp> op, const mm_chat_ptr& connection) {
  mm_queue_chat_request(kind, op, nullptr, nullptr)->chat = connection;
}

}  // namespace

extern "C" int matchmaker_chatserver_list_get(matchmaker_chatserver** list, int* count) {
  if (!mm_running()) return 0;
  mm_queue_chat_request(MM_REQ_CHATSERVER_LIST, mm_chatserver_list_query(), list, count);
  return 1;
}

void mm_chatserver_list_done(mm_request& request) {
  const GetDirOp* listing = static_cast<const GetDirOp*>(request.op.get());
  mm_build_chatserver_list(listing->GetEntities(), static_cast<matchmaker_chatserver**>(request.value1),
                           static_cast<int*>(request.value2));
}

void mm_chatserver_list_failed(mm_request& request) {
  if (request.value1) *static_cast<matchmaker_chatserver**>(request.value1) = nullptr;
  if (request.value2) *static_cast<int*>(request.value2) = 0;
}

extern "C" int matchmaker_chatserver_join(const matchmaker_chatserver* server) {
  if (!server || !mm_running()) return 0;
  // An address that is not valid fails through matchmaker_ping.
  QAVAPI::SocketAddress address = mm_chatserver_address(*server);
  mm_chat_ptr connection = mm_open_chatserver();
  mm_queue_chatserver_connect(MM_REQ_CHATSERVER_CONNECT, connection, address);
  return 1;
}

void mm_chatserver_connect_done(mm_request& request) {
  if (!StillCurrent(request)) return;
  mm_chatserver_connected(request.chat);
  QueueOnConnection(MM_REQ_ROUTING_REGISTER, mm_new_register_op(request.chat), request.chat);
}

void mm_routing_register_done(mm_request& request) {
  if (!StillCurrent(request)) return;
  QueueOnConnection(MM_REQ_GROUP_LIST, mm_new_group_list_op(request.chat), request.chat);
}

void mm_group_list_done(mm_request& request) {
  if (!StillCurrent(request)) return;
  mm_install_chat_events(request.chat);
}

extern "C" int matchmaker_chatserver_leave(void) {
  mm_close_chatserver();
  return 1;
}

extern "C" int matchmaker_chatserver_get(void) { return 0; }

extern "C" int matchmaker_chatroom_join(const matchmaker_chatroom* room, const char* password) {
  if (!room || !mm_running()) return 0;
  mm_chat_ptr connection = mm_chat_connection_or_say();
  if (!connection) return 0;
  QueueOnConnection(MM_REQ_ROOM_JOIN, mm_new_join_op(connection, *room, password), connection);
  return 1;
}

void mm_room_join_done(mm_request& request) {
  mm_room_granted(static_cast<QAVAPI::RoutingOp*>(request.op.get()));
}

extern "C" int matchmaker_chatroom_create(const char* name, const char* password) {
  if (!mm_running()) return 0;
  SmartPtr<QAVAPI::RoutingCreateGroupOp> op = mm_new_create_op(name, password);
  if (!op) return 0;
  QueueOnConnection(MM_REQ_ROOM_CREATE, op, mm_state_get().chat);
  return 1;
}

void mm_room_create_done(mm_request& request) {
  mm_room_granted(static_cast<QAVAPI::RoutingOp*>(request.op.get()));
}

extern "C" int matchmaker_chatroom_get(matchmaker_chatroom* room) {
  int current = mm_state_get().currentRoom.load();
  if (room) room->group_id = current;
  return current != -1 ? 1 : 0;
}

extern "C" int matchmaker_chatroom_leave(void) { return 1; }
