// Lobbyhub's chat exports: the chat-server list runs blocking, the join and
// the room requests wait for their operations' results; each within the
// call limit.
#include "kit/dir_get_op.h"
#include "kit/status.h"
#include "matchmaker/call_limit.h"
#include "matchmaker/chat_connection.h"
#include "matchmaker/chat_lists.h"
#include "matchmaker/chat_rooms.h"
#include "matchmaker/finish_signal.h"
#include "matchmaker/library_state.h"
#include "matchmaker/lobbyhub.h"
#include "matchmaker/ping_steps.h"
#include "matchmaker/trace.h"

using QAVAPI::KitStatus;
using QAVAPI::SmartPtr;

namespace {

constexpr uint32_t kLongestWaitMs = 20;

// Waits until the pump has delivered op. Routing requests end at the
// latest at their time limit, their silence limit or the close of their
// connection.
KitStatus Await(QAVAPI::AsyncOp* op) {
  KitStatus status;
  while ((status = mm_finished_status(op)) == QAVAPI::QS_Pending) mm_finish_signal_wait(kLongestWaitMs);
  return status;
}

KitStatus RunAwaited(QAVAPI::AsyncOp* op) {
  mm_start_signalled(op, mm_call_limit_ms());
  return Await(op);
}

}  // namespace

extern "C" int matchmaker_chatserver_list_get(matchmaker_chatserver** list, int* count) {
  if (!list || !count || !mm_running()) return 0;
  SmartPtr<QAVAPI::GetDirOp> op = mm_chatserver_list_query();
  KitStatus status = op->Run(QAVAPI::kModeBlock, mm_call_limit_ms());
  if (status != QAVAPI::QS_Success) {
    mm_trace("MM: Could not get ChatServer list (%s/%d)\n", QAVAPI::StatusToString(status), status);
    return 0;
  }
  mm_build_chatserver_list(op->GetEntities(), list, count);
  return 1;
}

extern "C" int matchmaker_chatserver_join(const matchmaker_chatserver* server) {
  if (!server || !mm_running()) return 0;
  QAVAPI::SocketAddress address = mm_chatserver_address(*server);
  // Our own reference for the whole join: a close seen on the pump thread
  // only marks the current connection, and the game's thread may drop it
  // meanwhile, but never under us.
  mm_chat_ptr connection = mm_open_chatserver();
  const mm_call_deadline deadline;
  KitStatus status = connection->AuthConnectBlocking(address, static_cast<int>(deadline.left()));
  if (status != QAVAPI::QS_Success) {
    mm_trace("MM: Could not join ChatServer. (%s/%d)\n", QAVAPI::StatusToString(status), status);
    return 0;
  }
  mm_chatserver_connected(connection);
  SmartPtr<QAVAPI::RoutingRegisterClientOp> registration = mm_new_register_op(connection);
  SmartPtr<QAVAPI::RoutingGetGroupListOp> rooms = mm_new_group_list_op(connection);
  mm_start_signalled(registration, deadline.left());
  mm_start_signalled(rooms, deadline.left());
  status = Await(registration);
  if (status != QAVAPI::QS_Success) {
    mm_trace("MM: Could not register routing client. (%s/%d)\n", QAVAPI::StatusToString(status), status);
    return 0;
  }
  // The room list fills the connection's bookkeeping whatever its status.
  Await(rooms);
  mm_install_chat_events(connection);
  return 1;
}

extern "C" int matchmaker_chatroom_join(const matchmaker_chatroom* room, const char* password) {
  if (!room || !mm_running()) return 0;
  mm_chat_ptr connection = mm_chat_connection_or_say();
  if (!connection) return 0;
  SmartPtr<QAVAPI::RoutingJoinGroupOp> op = mm_new_join_op(connection, *room, password);
  KitStatus status = RunAwaited(op);
  if (status != QAVAPI::QS_Success) {
    mm_trace("MM: Could not join room. (%s/%d)\n", QAVAPI::StatusToString(status), status);
    return 0;
  }
  mm_room_granted(op);
  return 1;
}

extern "C" int matchmaker_chatroom_create(const char* name, const char* password) {
  if (!mm_running()) return 0;
  SmartPtr<QAVAPI::RoutingCreateGroupOp> op = mm_new_create_op(name, password);
  if (!op) return 0;
  KitStatus status = RunAwaited(op);
  if (status != QAVAPI::QS_Success) {
    mm_trace("MM: Could not great chatroom. (%s/%d)\n", QAVAPI::StatusToString(status), status);
    return 0;
  }
  mm_room_granted(op);
  return 1;
}

extern "C" int matchmaker_chatroom_get(void) { return mm_state_get().currentRoom.load() != -1 ? 1 : 0; }
