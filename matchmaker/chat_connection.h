// The chat connection: at most one routing connection to a chat server,
// held and used by the game's thread. The pump thread reports a socket
// that closed and turns pushed messages into chat events; it never holds
// or drops the connection itself.
#pragma once
#include <cstdint>

#include "kit/async_op.h"
#include "kit/routing/routing_group_ops.h"
#include "kit/routing/routing_register_op.h"
#include "kit/routing/smart_routing_connection.h"

using mm_chat_ptr = QAVAPI::SmartPtr<QAVAPI::SmartRoutingConnection>;

// Game's thread. The current connection, or null; one whose socket has
// closed is dropped first.
mm_chat_ptr mm_chat_connection();
// Game's thread: mm_chat_connection() for an export that needs one; without
// a connection it writes the export's line and gives null.
mm_chat_ptr mm_chat_connection_or_say();
// Game's thread: drops the current connection if its socket has closed.
void mm_drop_closed_chatserver();
// Game's thread: disposes of the current connection and forgets it.
void mm_close_chatserver();
// Game's thread: closes the current connection and makes a new one, set up
// for the interface and not yet connected, the current one.
mm_chat_ptr mm_open_chatserver();
// Any thread: whether connection is the current chat connection.
bool mm_is_current_chatserver(const QAVAPI::AsyncSocket* connection);

// The chain that follows a successful connect, for either build.
// Connected and authenticated: what the client wants of its own flags.
void mm_chatserver_connected(QAVAPI::SmartRoutingConnection* connection);
QAVAPI::SmartPtr<QAVAPI::RoutingRegisterClientOp> mm_new_register_op(QAVAPI::SmartRoutingConnection* connection);
QAVAPI::SmartPtr<QAVAPI::RoutingGetGroupListOp> mm_new_group_list_op(QAVAPI::SmartRoutingConnection* connection);
// From now on chat lines and members entering and leaving the current
// room become events.
void mm_install_chat_events(QAVAPI::SmartRoutingConnection* connection);

// Completions on the pump thread.
void mm_on_chatserver_closed(QAVAPI::SmartPtr<QAVAPI::AsyncOp> closeOp);
void mm_on_peer_chat(QAVAPI::SmartPtr<QAVAPI::AsyncOp> op);
void mm_on_member_joined(QAVAPI::SmartPtr<QAVAPI::AsyncOp> op);
void mm_on_member_left(QAVAPI::SmartPtr<QAVAPI::AsyncOp> op);
void mm_on_room_deleted(QAVAPI::SmartPtr<QAVAPI::AsyncOp> op);
