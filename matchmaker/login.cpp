#include <string.h>

#include "kit/auth/get_cert_op.h"
#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"
#include "matchmaker/text_conversion.h"

namespace {

constexpr int kCredentialLimit = 20;
const char16_t kCommunity[] = u"QAV";

// The 16-bit user name and password, cut to 19 characters; the copies are
// wiped when they go.
struct Credentials {
  Credentials(const char* userText, const char* passwordText) {
    mm_to_wide(user, userText, kCredentialLimit);
    mm_to_wide(password, passwordText, kCredentialLimit);
  }
  ~Credentials() {
    explicit_bzero(user, sizeof user);
    explicit_bzero(password, sizeof password);
  }
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  char16_t user[kCredentialLimit];
  char16_t password[kCredentialLimit];
};

}  // namespace

extern "C" int matchmaker_login(const char* user, const char* password) {
  mm_state& state = mm_state_get();
  if (!mm_running()) return 0;
  Credentials credentials(user, password);
  state.identity = new QAVAPI::AuthContext(credentials.user, kCommunity, credentials.password);
  state.identity->SetServerContext(state.authServers);
  mm_queue_login(MM_REQ_LOGIN, state.identity);
  return 1;
}

extern "C" int matchmaker_logout(void) { return 1; }

extern "C" int matchmaker_create_account(const char* user, const char* password) {
  mm_state& state = mm_state_get();
  if (!mm_running()) return 0;
  Credentials credentials(user, password);
  state.identity->SetUserName(credentials.user);
  state.identity->SetPassword(credentials.password);
  state.identity->AddCommunity(kCommunity);
  QAVAPI::SmartPtr<QAVAPI::GetCertOp> op = new QAVAPI::GetCertOp(state.identity);
  op->SetCreateAccount(true);
  mm_queue_request(MM_REQ_CREATE_ACCOUNT, op, nullptr, nullptr);
  return 1;
}
