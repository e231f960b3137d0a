/*
 * Builds the service objects that logins and account creations use from the game's 8-bit texts. A
 * short-lived Credentials holds the widened name and password while they are passed to the current
 * identity in the library state. mm_new_login_identity replaces that identity, while
 * mm_new_account_request changes the existing one, so an account request acts on whatever identity
 * is current.
 */
#include "matchmaker/login_identity.h"

#include <string.h>

#include "matchmaker/library_state.h"
#include "matchmaker/text_conversion.h"

namespace {

// Twenty 16-bit units hold 19 characters and a terminator, which gives the 19-character cut.
constexpr int kCredentialLimit = 20;
const char16_t kCommunity[] = u"QAV";

// The 16-bit user name and password, cut to 19 characters; the copies are
// wiped when they go.
struct Credentials {
  Credentials(const char* userText, const char* passwordText) {
    mm_to_wide(user, userText, kCredentialLimit);
    mm_to_wide(password, passwordText, kCredentialLimit);
  }
  // explicit_bzero clears the plain-text credentials when the object goes out of scope, even
  // though nothing reads them again.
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

QAVAPI::SmartPtr<QAVAPI::AuthContext> mm_new_login_identity(const char* user, const char* password) {
  mm_state& state = mm_state_get();
  Credentials credentials(user, password);
  // The identity takes the widened texts before Credentials is destroyed at the end of this
  // function.
  state.identity = new QAVAPI::AuthContext(credentials.user, kCommunity, credentials.password);
  // Points the identity at the auth servers that the start-up chain found.
  state.identity->SetServerContext(state.authServers);
  return state.identity;
}

QAVAPI::SmartPtr<QAVAPI::GetCertOp> mm_new_account_request(const char* user, const char* password) {
  mm_state& state = mm_state_get();
  Credentials credentials(user, password);
  // Overwrites name and password on the current identity rather than making a new one, and adds
  // the community to it.
  state.identity->SetUserName(credentials.user);
  state.identity->SetPassword(credentials.password);
  state.identity->AddCommunity(kCommunity);
  QAVAPI::SmartPtr<QAVAPI::GetCertOp> op = new QAVAPI::GetCertOp(state.identity);
  op->SetCreateAccount(true);
  return op;
}
