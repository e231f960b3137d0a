// The registered game's keep-alive.
#pragma once
#include "kit/dir_renew_entity_op.h"

// From now on matchmaker_ping renews the game with renewal.
void mm_start_keepalive(QAVAPI::SmartPtr<QAVAPI::RenewEntityOp> renewal);
// Runs the renewal request again, blocking: 1 renewed, 0 failed.
int mm_send_keepalive();
// matchmaker_ping's first step: renews once more than ten seconds have
// passed since the last try.
void mm_keepalive_step();
