#include "matchmaker/chat_connection.h"
#include "matchmaker/events.h"
#include "matchmaker/keepalive.h"
#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"
#include "matchmaker/trace.h"
#include "platform/tick.h"

namespace {

constexpr uint32_t kRenewalIntervalMs = 10000;
constexpr uint32_t kPendingSleepMs = 5;

void KeepAlive(mm_state& state) {
  if (!state.registered || !state.renewal) return;
  if (platform::timeGetTime() - state.lastRenewal <= kRenewalIntervalMs) return;
  mm_trace("MM: Sending keepalive...\n");
  bool renewed = mm_send_keepalive() != 0;
  // A failed try waits for the next interval too: each try blocks the game.
  state.lastRenewal = platform::timeGetTime();
  if (!renewed) mm_trace("MM: Error, could not send keepalive this ping.\n");
}

}  // namespace

extern "C" int matchmaker_ping(void) {
  mm_state& state = mm_state_get();
  if (!state.active) return 0;
  KeepAlive(state);
  mm_drop_closed_chatserver();
  mm_deliver_events();
  // A callback may have stopped the library.
  if (!state.active) return 0;
  for (;;) {
    mm_request* request = state.requests;
    if (!request) return 0;
    QAVAPI::KitStatus status = mm_request_status(*request);
    if (status == QAVAPI::QS_Pending) {
      mm_wait_for_request(kPendingSleepMs);
      return 2;
    }
    state.requests = request->next;
    if (status != QAVAPI::QS_Success) {
      mm_request_failed(*request, status);
      mm_drop_request(request);
      return 1;
    }
    mm_request_work(*request);
    mm_drop_request(request);
  }
}
