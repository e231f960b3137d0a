// Rooms of the chat connection, for either build: the join and create
// requests, the current room and leaving it.
#pragma once
#include <cstdint>

#include "kit/routing/routing_group_ops.h"
#include "matchmaker/chat_connection.h"
#include "matchmaker/matchmaker_records.h"

// The join of room (its group id), with password or none.
QAVAPI::SmartPtr<QAVAPI::RoutingJoinGroupOp> mm_new_join_op(QAVAPI::SmartRoutingConnection* connection,
                                                            const matchmaker_chatroom& room, const char* password);
// The checks of a create (a name, a chat connection, each with its line),
// then the leave of the current room and the create-and-join request; null
// when a check fails.
QAVAPI::SmartPtr<QAVAPI::RoutingCreateGroupOp> mm_new_create_op(const char* name, const char* password);
// A finished join: the room becomes the current one, or none when the
// server has since removed it or taken this client out.
void mm_room_joined(const QAVAPI::RoutingJoinGroupOp& op);
// A finished create: the new room becomes the current one, which lines go
// to; none likewise.
void mm_room_created(const QAVAPI::RoutingCreateGroupOp& op);
// Leaves the current room, if any.
void mm_leave_room();
