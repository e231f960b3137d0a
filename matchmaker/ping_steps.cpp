/*
 * Holds the steps that every ping runs before its request list, plus the test for whether an
 * operation has really finished.
 */
#include "matchmaker/ping_steps.h"

#include "matchmaker/chat_connection.h"
#include "matchmaker/events.h"
#include "matchmaker/keepalive.h"
#include "matchmaker/library_state.h"

bool mm_ping_keepalive_and_events() {
  mm_state& state = mm_state_get();
  if (!state.active) return false;
  mm_keepalive_step();
  mm_drop_closed_chatserver();
  mm_deliver_events();
  // Checked again because an event callback may have stopped the library.
  return state.active != 0;
}

QAVAPI::KitStatus mm_finished_status(QAVAPI::AsyncOp* op) {
  QAVAPI::KitStatus status = op->GetStatus();
  // A final status is held back while its completion is still queued.
  if (status == QAVAPI::QS_Pending || op->IsCompletionPending()) return QAVAPI::QS_Pending;
  return status;
}
