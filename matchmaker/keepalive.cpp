/*
 * Renews the registered game from matchmaker_ping. mm_start_keepalive stores the renewal and the
 * start time. Each later step reruns the renewal blocking once more than the interval has passed
 * since the last try.
 */
#include "matchmaker/keepalive.h"

#include "matchmaker/call_limit.h"
#include "matchmaker/library_state.h"
#include "matchmaker/trace.h"
#include "platform/tick.h"

namespace {

constexpr uint32_t kRenewalIntervalMs = 10000;

}  // namespace

void mm_start_keepalive(QAVAPI::SmartPtr<QAVAPI::RenewEntityOp> renewal) {
  mm_state& state = mm_state_get();
  state.renewal = renewal;
  state.registered = true;
  state.lastRenewal = platform::timeGetTime();
}

int mm_send_keepalive() {
  mm_state& state = mm_state_get();
  QAVAPI::KitStatus status = state.renewal->Run(QAVAPI::kModeBlock, mm_call_limit_ms());
  if (status == QAVAPI::QS_Success) return 1;
  mm_trace("MM: running keep alive failed, error = (%s/%d)\n", QAVAPI::StatusToString(status), status);
  return 0;
}

void mm_keepalive_step() {
  mm_state& state = mm_state_get();
  if (!state.registered || !state.renewal) return;
  // Unsigned subtraction keeps the elapsed time right when the millisecond tick wraps around. At
  // exactly 10000 ms the step still waits.
  if (platform::timeGetTime() - state.lastRenewal <= kRenewalIntervalMs) return;
  mm_trace("MM: Sending keepalive...\n");
  bool renewed = mm_send_keepalive() != 0;
  // A failed try waits for the next interval too: each try blocks the game.
  state.lastRenewal = platform::timeGetTime();
  if (!renewed) mm_trace("MM: Error, could not send keepalive this ping.\n");
}
