#include "kit/auth/get_cert_op.h"
#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"
#include "matchmaker/text_conversion.h"

namespace {

constexpr int kCredentialLimit = 20;
const char16_t kCommunity[] = u"QAV";

}  // namespace

extern "C" int matchmaker_login(const char* user, const char* password) {
  mm_state& state = mm_state_get();
  if (!mm_running()) return 0;
  char16_t wideUser[kCredentialLimit];
  char16_t widePassword[kCredentialLimit];
  mm_to_wide(wideUser, user, kCredentialLimit);
  mm_to_wide(widePassword, password, kCredentialLimit);
  state.identity = new QAVAPI::AuthContext(wideUser, kCommunity, widePassword);
  state.identity->SetServerContext(state.authServers);
  mm_queue_login(MM_REQ_LOGIN, state.identity);
  return 1;
}

extern "C" int matchmaker_logout(void) { return 1; }

extern "C" int matchmaker_create_account(const char* user, const char* password) {
  mm_state& state = mm_state_get();
  if (!mm_running()) return 0;
  char16_t wideUser[kCredentialLimit];
  char16_t widePassword[kCredentialLimit];
  mm_to_wide(wideUser, user, kCredentialLimit);
  mm_to_wide(widePassword, password, kCredentialLimit);
  state.identity->SetUserName(wideUser);
  state.identity->SetPassword(widePassword);
  state.identity->AddCommunity(kCommunity);
  QAVAPI::SmartPtr<QAVAPI::GetCertOp> op = new QAVAPI::GetCertOp(state.identity);
  op->SetCreateAccount(true);
  mm_queue_request(MM_REQ_CREATE_ACCOUNT, op, nullptr, nullptr);
  return 1;
}
