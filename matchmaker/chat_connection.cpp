#include "matchmaker/chat_connection.h"

#include "kit/routing/routing_protocol.h"
#include "kit/socket_op.h"
#include "matchmaker/chat_rooms.h"
#include "matchmaker/library_state.h"
#include "matchmaker/trace.h"

using QAVAPI::FunctionCompletion;
using QAVAPI::ScopedLock;
using QAVAPI::SmartPtr;
using QAVAPI::SmartRoutingConnection;

namespace {

// Peer authentication with the login's certificate.
constexpr int kChatAuthType = 2;
// The client flag that the interface sets once connected.
constexpr uint16_t kChatClientFlag = 4;
// Register: empty name and second text, value 0, own flags 0, client flags
// 0; the options ask for the client list.
constexpr uint32_t kRegisterOptions = 5;
// Every optional field of each group, members included.
constexpr int16_t kGroupListFields = 255;

void SetIdentity(const QAVAPI::AsyncSocket* connection) {
  mm_state& state = mm_state_get();
  ScopedLock guard(state.chatLock);
  state.chatIdentity = connection;
  state.chatClosed = false;
}

}  // namespace

void mm_drop_closed_chatserver() {
  mm_state& state = mm_state_get();
  bool closed;
  {
    ScopedLock guard(state.chatLock);
    closed = state.chatClosed;
  }
  if (closed) mm_close_chatserver();
}

mm_chat_ptr mm_chat_connection() {
  mm_drop_closed_chatserver();
  return mm_state_get().chat;
}

mm_chat_ptr mm_chat_connection_or_say() {
  mm_chat_ptr connection = mm_chat_connection();
  if (!connection) mm_trace("MM: You are not part of a server.\n");
  return connection;
}

void mm_close_chatserver() {
  mm_state& state = mm_state_get();
  mm_chat_ptr connection = state.chat;
  if (!connection) return;
  // Forgotten first, so the pump thread's completions see it gone before
  // it is taken apart.
  SetIdentity(nullptr);
  {
    ScopedLock guard(state.chatLock);
    state.roomRequest = nullptr;
  }
  state.chat = nullptr;
  connection->Dispose();
}

mm_chat_ptr mm_open_chatserver() {
  mm_close_chatserver();
  mm_state& state = mm_state_get();
  mm_chat_ptr connection = new SmartRoutingConnection();
  connection->SetAuthContext(state.identity, kChatAuthType);
  connection->SetCloseCompletion(new FunctionCompletion(mm_on_chatserver_closed));
  connection->SetLateGrantCompletion(new FunctionCompletion(mm_on_late_grant));
  // Names in commands are matched exactly, among every client of the server.
  connection->SetAcceptUniquePrefix(false);
  connection->SetLookupAllClients(true);
  state.chat = connection;
  SetIdentity(connection.get());
  return connection;
}

bool mm_is_current_chatserver(const QAVAPI::AsyncSocket* connection) {
  mm_state& state = mm_state_get();
  ScopedLock guard(state.chatLock);
  return connection && connection == state.chatIdentity;
}

void mm_chatserver_connected(SmartRoutingConnection* connection) {
  // Only now: a request started before the connect would be killed by it
  // or land in the middle of the handshake.
  connection->SetClientFlags(kChatClientFlag, kChatClientFlag, 0, 0, nullptr);
}

SmartPtr<QAVAPI::RoutingRegisterClientOp> mm_new_register_op(SmartRoutingConnection* connection) {
  return new QAVAPI::RoutingRegisterClientOp(connection, std::u16string(), std::u16string(), 0, 0, kRegisterOptions,
                                             0);
}

SmartPtr<QAVAPI::RoutingGetGroupListOp> mm_new_group_list_op(SmartRoutingConnection* connection) {
  return new QAVAPI::RoutingGetGroupListOp(connection, kGroupListFields);
}

void mm_install_chat_events(SmartRoutingConnection* connection) {
  connection->SetDefaultCompletion(QAVAPI::kRoutingPeerChat, new FunctionCompletion(mm_on_peer_chat));
  connection->SetDefaultCompletion(QAVAPI::kRoutingClientJoinedGroup, new FunctionCompletion(mm_on_member_joined));
  connection->SetDefaultCompletion(QAVAPI::kRoutingClientLeftGroup, new FunctionCompletion(mm_on_member_left));
  connection->SetDefaultCompletion(QAVAPI::kRoutingGroupDeleted, new FunctionCompletion(mm_on_room_deleted));
}

void mm_on_chatserver_closed(SmartPtr<QAVAPI::AsyncOp> closeOp) {
  // Only marked here: the game's thread may be using the connection now,
  // and drops it at its next call.
  if (!closeOp) return;
  SmartPtr<QAVAPI::AsyncSocket> socket = static_cast<QAVAPI::SocketOp*>(closeOp.get())->GetSocket();
  mm_state& state = mm_state_get();
  ScopedLock guard(state.chatLock);
  if (socket && socket.get() == state.chatIdentity) state.chatClosed = true;
}
