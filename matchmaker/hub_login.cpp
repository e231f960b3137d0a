#include "matchmaker/call_limit.h"
#include "matchmaker/hub_login_steps.h"
#include "matchmaker/library_state.h"
#include "matchmaker/lobbyhub.h"
#include "matchmaker/login_identity.h"

extern "C" int matchmaker_login(const char* user, const char* password) {
  if (!mm_running()) return 0;
  // The step follows whatever identity is current when matchmaker_ping looks.
  // Its certificate request keeps within the call limit, as every step does.
  mm_new_login_identity(user, password)->RefreshCertificate(nullptr, -1, mm_call_limit_ms());
  mm_push_login_step(MM_STEP_LOGIN, nullptr);
  return 1;
}

extern "C" int matchmaker_create_account(const char* user, const char* password) {
  if (!mm_running()) return 0;
  mm_push_login_step(MM_STEP_CREATE_ACCOUNT, mm_new_account_request(user, password));
  return 1;
}
