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
// A granted join or create: its room becomes the current one, which lines
// go to, or none when the game has learned since the grant that the
// player was taken out of it (removed, taken out, left).
void mm_room_granted(QAVAPI::RoutingOp* op);
// Pump thread: the connection's late-grant completion. When the game is
// in the room of that request, or was taken out of it, it moves to the
// room granted late.
void mm_on_late_grant(QAVAPI::SmartPtr<QAVAPI::AsyncOp> op);
// Leaves the current room, if any.
void mm_leave_room();
