// Lobbyhub's login-step list: the only requests left to matchmaker_ping
// (login, account creation and the start-up chain), newest first.
#pragma once
#include <cstdint>

#include "kit/async_op.h"

enum mm_login_step_type : uint32_t {
  MM_STEP_LOGIN = 0,
  MM_STEP_CREATE_ACCOUNT = 1,
  MM_STEP_SERVER_DIR = 2,
  MM_STEP_AUTH_DIR = 3,
};

struct mm_login_step {
  uint32_t type = 0;
  QAVAPI::SmartPtr<QAVAPI::AsyncOp> op;  // none for the login
  mm_login_step* next = nullptr;        // the next older step
};

// Starts op (when there is one) within the call limit and pushes the step.
void mm_push_login_step(uint32_t type, QAVAPI::SmartPtr<QAVAPI::AsyncOp> op);
// matchmaker_ping's walk: 0 empty, 1 the head failed (it is removed),
// 2 the head still runs.
int mm_take_login_steps();
void mm_drop_login_steps();
