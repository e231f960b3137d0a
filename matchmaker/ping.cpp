/*
 * Drives the request list from matchmaker_ping. It takes the head request, finishes successes one
 * after another, and stops at the first pending or failed request.
 */
#include "matchmaker/finish_signal.h"
#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/ping_steps.h"
#include "matchmaker/requests.h"

namespace {

constexpr uint32_t kPendingSleepMs = 5;

}  // namespace

extern "C" int matchmaker_ping(void) {
  if (!mm_ping_keepalive_and_events()) return 0;
  mm_state& state = mm_state_get();
  for (;;) {
    mm_request* request = state.requests;
    if (!request) return 0;
    QAVAPI::KitStatus status = mm_request_status(*request);
    if (status == QAVAPI::QS_Pending) {
      // Waits up to 5 ms for a completion signal so a game pinging every frame does not spin.
      mm_finish_signal_wait(kPendingSleepMs);
      return 2;
    }
    // The request is unlinked before it is handled. Any requests behind a pending head wait for a
    // later ping.
    state.requests = request->next;
    if (status != QAVAPI::QS_Success) {
      mm_request_failed(*request, status);
      mm_drop_request(request);
      return 1;
    }
    // Success does not return; the loop goes on with the next request.
    mm_request_work(*request);
    mm_drop_request(request);
  }
}
