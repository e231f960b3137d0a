// What matchmaker_ping does in both builds before it looks at its own list.
#pragma once
#include "kit/async_op.h"

// The keep-alive, dropping a chat connection that closed, then the queued
// chat events. False when the library is
// not running (or a callback stopped it): the ping then returns 0.
bool mm_ping_keepalive_and_events();

// QS_Pending until op's status is final and the pump has delivered its
// completion, so the operation's own clean-up is over before its results
// are read; then its status.
QAVAPI::KitStatus mm_finished_status(QAVAPI::AsyncOp* op);
