/*
 * Public entry points for login, logout and account creation; each checks that the library runs,
 * builds its identity or request, queues it and leaves the outcome to matchmaker_ping.
 */
#include "matchmaker/library_state.h"
#include "matchmaker/login_identity.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"

extern "C" int matchmaker_login(const char* user, const char* password) {
  if (!mm_running()) return 0;
  mm_queue_login(MM_REQ_LOGIN, mm_new_login_identity(user, password));
  return 1;
}

// Keeps no state and sends nothing.
extern "C" int matchmaker_logout(void) { return 1; }

extern "C" int matchmaker_create_account(const char* user, const char* password) {
  if (!mm_running()) return 0;
  // The two null values are the request's unused result slots.
  mm_queue_request(MM_REQ_CREATE_ACCOUNT, mm_new_account_request(user, password), nullptr, nullptr);
  return 1;
}
