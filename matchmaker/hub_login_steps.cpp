/*
 * Keeps the login steps as a stack walked by matchmaker_ping. Pushing starts a step's op and puts
 * the step on top. The walk looks only at the newest step and removes it once it is no longer
 * pending. On success, that step may chain the next one: a finished server-directory listing
 * pushes the auth-directory listing. A failed step is traced and ends the walk for that ping.
 */
#include "matchmaker/hub_login_steps.h"

#include "kit/dir_get_op.h"
#include "matchmaker/call_limit.h"
#include "matchmaker/finish_signal.h"
#include "matchmaker/library_state.h"
#include "matchmaker/lifecycle.h"
#include "matchmaker/ping_steps.h"
#include "matchmaker/trace.h"

namespace {

// A ping waits up to 20 ms for a start-up step to finish; a login is
// looked at again at once.
constexpr uint32_t kPendingWaitMs = 20;

mm_login_step* g_steps = nullptr;  // newest first; the game's thread only

QAVAPI::KitStatus StepStatus(const mm_login_step& step) {
  if (step.type == MM_STEP_LOGIN) {
    const QAVAPI::SmartPtr<QAVAPI::AuthContext>& identity = mm_state_get().identity;
    // A login has no op of its own, so its status is that of the current identity. With no
    // identity it reads as QS_None, which the walk treats as a failure.
    return identity ? identity->GetStatus() : QAVAPI::QS_None;
  }
  return mm_finished_status(step.op);
}

const QAVAPI::GetDirOp& Listing(const mm_login_step& step) {
  return *static_cast<const QAVAPI::GetDirOp*>(step.op.get());
}

const char* StepName(uint32_t type) {
  switch (type) {
    case MM_STEP_LOGIN:
      return kMMLoginName;
    case MM_STEP_CREATE_ACCOUNT:
      return kMMAccountCreationName;
    case MM_STEP_SERVER_DIR:
      return kMMServerDirName;
    default:
      return kMMAuthDirName;
  }
}

void StepDone(const mm_login_step& step) {
  if (step.type == MM_STEP_SERVER_DIR) {
    mm_server_dir_listed(Listing(step));
    mm_push_login_step(MM_STEP_AUTH_DIR, mm_auth_dir_query());
  } else if (step.type == MM_STEP_AUTH_DIR) {
    mm_auth_dir_listed(Listing(step));
  }
}

}  // namespace

void mm_push_login_step(uint32_t type, QAVAPI::SmartPtr<QAVAPI::AsyncOp> op) {
  if (op) mm_start_signalled(op, mm_call_limit_ms());
  mm_login_step* step = new mm_login_step();
  step->type = type;
  step->op = op;
  step->next = g_steps;
  g_steps = step;
}

int mm_take_login_steps() {
  for (;;) {
    mm_login_step* step = g_steps;
    if (!step) return 0;
    QAVAPI::KitStatus status = StepStatus(*step);
    if (status == QAVAPI::QS_Pending) {
      if (step->type != MM_STEP_LOGIN) mm_finish_signal_wait(kPendingWaitMs);
      return 2;
    }
    // The step is unlinked before StepDone runs. A step that StepDone pushes therefore lands on
    // top of the remaining ones and is looked at next in this same loop.
    g_steps = step->next;
    if (status == QAVAPI::QS_Success) {
      StepDone(*step);
    } else {
      mm_trace_failed(StepName(step->type), status);
    }
    delete step;
    if (status != QAVAPI::QS_Success) return 1;
  }
}

void mm_drop_login_steps() {
  while (mm_login_step* step = g_steps) {
    g_steps = step->next;
    delete step;
  }
}
