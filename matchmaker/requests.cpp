/*
 * Keeps the shared list of pending matchmaker requests. Each queue function starts an operation
 * and pushes a new mm_request onto the head of the list in mm_state. The code that takes finished
 * requests asks mm_request_status, which reads the status from a different place for each kind:
 * the MOTD op, the connect completion, the current identity or the plain op. On success
 * mm_request_work hands the request to its kind's done function; on failure mm_request_failed
 * traces it. Requests are allocated with new and are freed only through mm_drop_request or
 * mm_drop_all_requests.
 */
#include "matchmaker/requests.h"

#include "matchmaker/call_limit.h"
#include "matchmaker/finish_signal.h"
#include "matchmaker/library_state.h"
#include "matchmaker/ping_steps.h"
#include "matchmaker/trace.h"

using QAVAPI::AsyncOp;
using QAVAPI::KitStatus;
using QAVAPI::SmartPtr;

namespace {

// The chat-server connect is polled through its own completion; its end
// wakes a waiting ping too.
class ConnectFinishedCompletion : public EventCompletion {
 public:
  // The base class handles the completion before the finish signal is raised, so a ping woken by
  // the signal comes after that handling.
  void Complete(SmartPtr<AsyncOp> op) override {
    EventCompletion::Complete(op);
    mm_finish_signal_set();
  }
};

// The head of the list is always the newest request, and each request's next points to the one
// pushed just before it.
void Push(mm_request* request) {
  mm_state& state = mm_state_get();
  request->next = state.requests;
  state.requests = request;
}

// The shared path for requests built on an op. The op is started with the signal hook before the
// request exists, then the request is filled, pushed and returned, so a caller can still set
// further fields.
mm_request* Queue(uint32_t kind, SmartPtr<AsyncOp> op, void* value1, void* value2, uint32_t timeoutMs) {
  mm_request* request = new mm_request();
  // A waiting matchmaker_ping returns once the result is in.
  mm_start_signalled(op, timeoutMs);
  request->kind = kind;
  request->op = op;
  request->value1 = value1;
  request->value2 = value2;
  Push(request);
  return request;
}

}  // namespace

mm_request* mm_queue_request(uint32_t kind, SmartPtr<AsyncOp> op, void* value1, void* value2) {
  // With kNoTimeout, only the operation's own end finishes a plain request.
  return Queue(kind, op, value1, value2, QAVAPI::kNoTimeout);
}

mm_request* mm_queue_chat_request(uint32_t kind, SmartPtr<AsyncOp> op, void* value1, void* value2) {
  // Interim replies keep a routing request waiting past its silence limit;
  // this one ends it all the same.
  return Queue(kind, op, value1, value2, mm_call_limit_ms());
}

// The message of the day keeps its op in motd_op because its status and its failure trace read the
// GetMOTDOp type. The system buffer is paired with value1 and value3, and the product buffer with
// value2 and value4.
void mm_queue_motd(uint32_t kind, SmartPtr<QAVAPI::GetMOTDOp> op, char* systemBuffer, int systemSize,
                   char* productBuffer, int productSize) {
  mm_request* request = new mm_request();
  mm_start_signalled(op, mm_call_limit_ms());
  request->kind = kind;
  request->motd_op = op;
  request->value1 = systemBuffer;
  request->value2 = productBuffer;
  request->value3 = systemSize;
  request->value4 = productSize;
  Push(request);
}

void mm_queue_login(uint32_t kind, SmartPtr<QAVAPI::AuthContext> identity) {
  // The certificate request starts before the request is pushed. The request holds no op: its
  // status later comes from whatever identity mm_state holds at that time.
  identity->RefreshCertificate(nullptr, -1);
  mm_request* request = new mm_request();
  request->kind = kind;
  Push(request);
}

void mm_queue_chatserver_connect(uint32_t kind, SmartPtr<QAVAPI::SmartRoutingConnection> connection,
                                 const QAVAPI::SocketAddress& address) {
  mm_request* request = new mm_request();
  // The completion is owned by the request through a SmartPtr, so it stays valid while
  // mm_request_status reads it.
  request->connect_completion = new ConnectFinishedCompletion();
  // In place before the connect starts: even a connect that ends at once
  // reaches it.
  connection->SetConnectCompletion(request->connect_completion);
  connection->AuthConnect(address, static_cast<int>(mm_call_limit_ms()));
  request->kind = kind;
  request->chat = connection;
  Push(request);
}

// The MOTD, connect and login kinds each have their own status source, and every other kind reads
// request.op.
KitStatus mm_request_status(const mm_request& request) {
  switch (request.kind) {
    case MM_REQ_MOTD:
      return mm_finished_status(request.motd_op);
    case MM_REQ_CHATSERVER_CONNECT:
      return request.connect_completion->Status();
    // When mm_state holds no identity, a login reports QS_None rather than pending.
    case MM_REQ_LOGIN: {
      const SmartPtr<QAVAPI::AuthContext>& identity = mm_state_get().identity;
      return identity ? identity->GetStatus() : QAVAPI::QS_None;
    }
    default:
      return mm_finished_status(request.op);
  }
}

// Only runs the follow-up of each kind; freeing the request is left to the caller through
// mm_drop_request.
void mm_request_work(mm_request& request) {
  switch (request.kind) {
    case MM_REQ_MOTD:
      mm_motd_done(request);
      break;
    case MM_REQ_SERVER_DIR:
      mm_server_dir_done(request);
      break;
    case MM_REQ_AUTH_DIR:
      mm_auth_dir_done(request);
      break;
    case MM_REQ_REGISTER:
      mm_register_done(request);
      break;
    case MM_REQ_GAME_LIST:
      mm_game_list_done(request);
      break;
    case MM_REQ_CHATSERVER_LIST:
      mm_chatserver_list_done(request);
      break;
    case MM_REQ_CHATSERVER_CONNECT:
      mm_chatserver_connect_done(request);
      break;
    case MM_REQ_ROUTING_REGISTER:
      mm_routing_register_done(request);
      break;
    case MM_REQ_GROUP_LIST:
      mm_group_list_done(request);
      break;
    case MM_REQ_ROOM_JOIN:
      mm_room_join_done(request);
      break;
    case MM_REQ_ROOM_CREATE:
      mm_room_create_done(request);
      break;
    default:  // account creation and login need nothing more
      break;
  }
}

// name is looked up once for the kinds that trace it themselves. Only the game list and
// chat-server list kinds also run a failure handler. A kind outside the enum traces nothing.
void mm_request_failed(mm_request& request, KitStatus status) {
  const char* name = QAVAPI::StatusToString(status);
  switch (request.kind) {
    case MM_REQ_CREATE_ACCOUNT:
      mm_trace_failed(kMMAccountCreationName, status);
      break;
    case MM_REQ_MOTD: {
      // Each text's own download status tells which one failed, and why.
      const QAVAPI::KitStatus system = request.motd_op->GetDownloadStatus(QAVAPI::GetMOTDOp::kSystem);
      // Each text's status is traced by name and by number: for example, a failed system text next
      // to a product text that succeeded.
      const QAVAPI::KitStatus product = request.motd_op->GetDownloadStatus(QAVAPI::GetMOTDOp::kProduct);
      mm_trace("MM: Message of the day failed (%s/%d); system text (%s/%d), product text (%s/%d)\n", name, status,
               QAVAPI::StatusToString(system), system, QAVAPI::StatusToString(product), product);
      break;
    }
    case MM_REQ_SERVER_DIR:
      mm_trace_failed(kMMServerDirName, status);
      break;
    case MM_REQ_AUTH_DIR:
      mm_trace_failed(kMMAuthDirName, status);
      break;
    case MM_REQ_LOGIN:
      mm_trace_failed(kMMLoginName, status);
      break;
    case MM_REQ_REGISTER:
      mm_trace_failed("Game registration", status);
      break;
    case MM_REQ_GAME_LIST:
      mm_trace_failed("Game list", status);
      mm_game_list_failed(request);
      break;
    case MM_REQ_CHATSERVER_LIST:
      mm_trace("MM: Could not get ChatServer list (%s/%d)\n", name, status);
      mm_chatserver_list_failed(request);
      break;
    case MM_REQ_CHATSERVER_CONNECT:
      mm_trace("MM: Could not join ChatServer (%s/%d)\n", name, status);
      break;
    case MM_REQ_ROUTING_REGISTER:
    // Routing registration and the group list share one failure line.
    case MM_REQ_GROUP_LIST:
      mm_trace("MM: Could not register routing client. (%s/%d)\n", name, status);
      break;
    case MM_REQ_ROOM_JOIN:
      mm_trace("MM: Could not join room. (%s/%d)\n", name, status);
      break;
    case MM_REQ_ROOM_CREATE:
      mm_trace("MM: Could not great chatroom. (%s/%d)\n", name, status);
      break;
  }
}

// Deleting the request releases its SmartPtr members along with it.
void mm_drop_request(mm_request* request) { delete request; }

// Each request is unlinked before it is deleted, so the head never points at freed memory. The
// list is empty afterwards, and an empty list is a no-op.
void mm_drop_all_requests() {
  mm_state& state = mm_state_get();
  while (state.requests) {
    mm_request* request = state.requests;
    state.requests = request->next;
    mm_drop_request(request);
  }
}
