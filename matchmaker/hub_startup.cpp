#include "matchmaker/hub_login_steps.h"
#include "matchmaker/library_state.h"
#include "matchmaker/lifecycle.h"
#include "matchmaker/lobbyhub.h"
#include "matchmaker/ping_steps.h"
#include "matchmaker/server_list.h"
#include "matchmaker/trace.h"

int mm_query_server_directory() {
  mm_push_login_step(MM_STEP_SERVER_DIR, mm_server_dir_query());
  return 1;
}

extern "C" int matchmaker_init(const matchmaker_init_info* info) {
  if (mm_state_get().active) {
    mm_trace("MM: Could not initialize, already initialized!\n");
    return 0;
  }
  // Lobbyhub's ads are those of a fixed product, whatever the game is.
  if (!mm_start(info, "TestProduct")) return 0;
  mm_query_server_directory();
  return 1;
}

extern "C" void matchmaker_exit(void) {
  if (!mm_state_get().active) {
    mm_trace("MM: Could not exit, not currently active!\n");
    return;
  }
  mm_stop();
  // The steps hold operations of the stopped run: a new start begins empty.
  mm_drop_login_steps();
}

extern "C" void matchmaker_reset(void) {
  if (!mm_state_get().active) mm_trace("MM: Cannot reset, we haven't even been initialized!\n");
}

extern "C" int matchmaker_ping(void) {
  if (!mm_ping_keepalive_and_events()) return 0;
  return mm_take_login_steps();
}
