#include "matchmaker/game_entry.h"
#include "matchmaker/keepalive.h"
#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"

using QAVAPI::AddEntityOp;
using QAVAPI::RenewEntityOp;
using QAVAPI::SmartPtr;

extern "C" int matchmaker_register(const matchmaker_game* game) {
  mm_state& state = mm_state_get();
  if (!game || !mm_running()) return 0;
  SmartPtr<AddEntityOp> add;
  SmartPtr<RenewEntityOp> renewal;
  if (!mm_prepare_registration(game, &add, &renewal)) return 0;
  mm_request* request = mm_queue_request(MM_REQ_REGISTER, add, nullptr, nullptr);
  request->renewal = renewal;
  request->serial = ++state.registrationSerial;
  return 1;
}

void mm_register_done(mm_request& request) {
  mm_state& state = mm_state_get();
  // Requests are taken newest first: an older registration that succeeds
  // later does not take the keep-alive from a newer one.
  if (state.renewal && request.serial < state.renewalSerial) return;
  mm_start_keepalive(request.renewal);
  state.renewalSerial = request.serial;
}
