// Pending requests: started by an export, taken by matchmaker_ping once
// their operation has finished, newest first.
#pragma once
#include <cstdint>

#include "kit/async_op.h"
#include "kit/auth/auth_context.h"
#include "kit/dir_renew_entity_op.h"
#include "kit/motd_op.h"
#include "kit/routing/smart_routing_connection.h"
#include "kit/socket_address.h"
#include "matchmaker/event_completion.h"

enum mm_request_kind : uint32_t {
  MM_REQ_CREATE_ACCOUNT = 0,
  MM_REQ_MOTD = 1,
  MM_REQ_SERVER_DIR = 2,
  MM_REQ_AUTH_DIR = 3,
  MM_REQ_LOGIN = 4,
  MM_REQ_REGISTER = 5,
  MM_REQ_GAME_LIST = 6,
  MM_REQ_CHATSERVER_LIST = 7,
  MM_REQ_CHATSERVER_CONNECT = 8,
  MM_REQ_ROUTING_REGISTER = 9,
  MM_REQ_GROUP_LIST = 10,
  MM_REQ_ROOM_JOIN = 11,
  MM_REQ_ROOM_CREATE = 12,
};

struct mm_request {
  uint32_t kind = 0;
  QAVAPI::SmartPtr<QAVAPI::AsyncOp> op;         // not for the login
  QAVAPI::SmartPtr<QAVAPI::GetMOTDOp> motd_op;  // message of the day only
  QAVAPI::SmartPtr<EventCompletion> connect_completion;  // chat-server connect only
  // The chat requests: the connection they were started on, where their
  // follow-ups go.
  QAVAPI::SmartPtr<QAVAPI::SmartRoutingConnection> chat;
  // Registration only: becomes the keep-alive once the registration succeeds.
  QAVAPI::SmartPtr<QAVAPI::RenewEntityOp> renewal;
  uint32_t serial = 0;
  // Where the result goes: out-pointers, then buffer sizes.
  void* value1 = nullptr;
  void* value2 = nullptr;
  int value3 = 0;
  int value4 = 0;
  mm_request* next = nullptr;  // the next older request
};

// Starts op without a time limit and pushes it; returns the new request.
mm_request* mm_queue_request(uint32_t kind, QAVAPI::SmartPtr<QAVAPI::AsyncOp> op, void* value1, void* value2);
// A chat request: the same, but op ends with QS_TimedOut at the call limit
// whatever its server sends meanwhile.
mm_request* mm_queue_chat_request(uint32_t kind, QAVAPI::SmartPtr<QAVAPI::AsyncOp> op, void* value1, void* value2);
void mm_queue_motd(uint32_t kind, QAVAPI::SmartPtr<QAVAPI::GetMOTDOp> op, char* systemBuffer, int systemSize,
                   char* productBuffer, int productSize);
// Starts the identity's certificate request; the request follows the
// status of whatever identity is current when matchmaker_ping looks.
void mm_queue_login(uint32_t kind, QAVAPI::SmartPtr<QAVAPI::AuthContext> identity);
// Starts the authenticated connect of connection within the call limit;
// the request finishes with it.
void mm_queue_chatserver_connect(uint32_t kind, QAVAPI::SmartPtr<QAVAPI::SmartRoutingConnection> connection,
                                 const QAVAPI::SocketAddress& address);

// QS_Pending while the request runs, else its final status.
QAVAPI::KitStatus mm_request_status(const mm_request& request);
// The work of a request that finished with status 0.
void mm_request_work(mm_request& request);
// The caller's view of a request that failed.
void mm_request_failed(mm_request& request, QAVAPI::KitStatus status);

void mm_drop_request(mm_request* request);
void mm_drop_all_requests();

// The kinds' work, next to the exports that queue them.
void mm_server_dir_done(mm_request& request);
void mm_auth_dir_done(mm_request& request);
void mm_motd_done(mm_request& request);
void mm_register_done(mm_request& request);
void mm_game_list_done(mm_request& request);
void mm_game_list_failed(mm_request& request);
void mm_chatserver_list_failed(mm_request& request);
void mm_chatserver_list_done(mm_request& request);
void mm_chatserver_connect_done(mm_request& request);
void mm_routing_register_done(mm_request& request);
void mm_group_list_done(mm_request& request);
void mm_room_join_done(mm_request& request);
void mm_room_create_done(mm_request& request);
