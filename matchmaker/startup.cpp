/*
 * Starts and stops the library. matchmaker_init refuses a second start, runs mm_start and queues
 * the server-directory query. When that query finishes, its done step records the listing and
 * queues the login-server query, whose own done step records the second listing. matchmaker_exit
 * stops the library and then frees every pending request.
 */
#include "kit/dir_get_op.h"
#include "matchmaker/library_state.h"
#include "matchmaker/lifecycle.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"
#include "matchmaker/server_list.h"
#include "matchmaker/trace.h"

int mm_query_server_directory() {
  mm_queue_request(MM_REQ_SERVER_DIR, mm_server_dir_query(), nullptr, nullptr);
  return 1;
}

void mm_server_dir_done(mm_request& request) {
  mm_server_dir_listed(*static_cast<QAVAPI::GetDirOp*>(request.op.get()));
  mm_queue_request(MM_REQ_AUTH_DIR, mm_auth_dir_query(), nullptr, nullptr);
}

void mm_auth_dir_done(mm_request& request) { mm_auth_dir_listed(*static_cast<QAVAPI::GetDirOp*>(request.op.get())); }

extern "C" int matchmaker_init(const matchmaker_init_info* info) {
  if (mm_state_get().active) {
    mm_trace("MM: already initialized!\n");
    return 0;
  }
  // A null info is passed on to mm_start with a null product.
  if (!mm_start(info, info ? info->product : nullptr)) return 0;
  mm_query_server_directory();
  return 1;
}

extern "C" void matchmaker_exit(void) {
  if (!mm_state_get().active) {
    mm_trace("MM: not initialized, cannot exit.\n");
    return;
  }
  mm_stop();
  mm_drop_all_requests();
}

extern "C" int matchmaker_is_active(void) { return mm_state_get().active; }
