/*
 * Registers the game blocking, within the call limit. Only when the add succeeds is its prepared
 * renewal handed to the keep-alive, which replaces any earlier renewal.
 */
#include "kit/status.h"
#include "matchmaker/call_limit.h"
#include "matchmaker/game_entry.h"
#include "matchmaker/keepalive.h"
#include "matchmaker/library_state.h"
#include "matchmaker/lobbyhub.h"
#include "matchmaker/trace.h"

using QAVAPI::AddEntityOp;
using QAVAPI::RenewEntityOp;
using QAVAPI::SmartPtr;

extern "C" int matchmaker_register(const matchmaker_game* game) {
  if (!game || !mm_running()) return 0;
  SmartPtr<AddEntityOp> add;
  SmartPtr<RenewEntityOp> renewal;
  // Fails before any request is made when the game's address text has no colon.
  if (!mm_prepare_registration(game, &add, &renewal)) return 0;
  QAVAPI::KitStatus status = add->Run(QAVAPI::kModeBlock, mm_call_limit_ms());
  if (status != QAVAPI::QS_Success) {
    // A refused game is not kept alive; an earlier registration still is.
    mm_trace("MM: Error: trying to add service %.*s, error = (%s/%d)\n", static_cast<int>(sizeof game->name),
             game->name, QAVAPI::StatusToString(status), status);
    return 0;
  }
  mm_start_keepalive(renewal);
  return 1;
}
