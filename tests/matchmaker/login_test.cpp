// Login and account creation through the exports, against the emulated
// authentication servers that the start-up chain finds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "matchmaker/matchmaker.h"
#include "tests/matchmaker/service_fixture.h"
#include "tests/peers/auth_server.h"

namespace {

// Runs two emulated authentication servers: one listed by name in /QuarnServers and one under
// /QuarnServers/Auth. Each test tells which one a request reached from that server's recorded
// logins, connection count and accounts.
class LoginTest : public mmtest::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // "AuthServer" in /QuarnServers serves the start-up identity; the
    // servers under /QuarnServers/Auth serve every login.
    byName_ = std::make_unique<peers::AuthServer>();
    underAuth_ = std::make_unique<peers::AuthServer>();
    dir_->AddService(u"/QuarnServers",
                     mmtest::Service(u"AuthServer", mmtest::RawAddress(127, 0, 0, 1, byName_->Port())));
    dir_->AddService(u"/QuarnServers/Auth",
                     mmtest::Service(u"Auth1", mmtest::RawAddress(127, 0, 0, 1, underAuth_->Port())));
    // The account is given only to the server under /QuarnServers/Auth; the start-up server has
    // none.
    underAuth_->AddAccount(u"player", u"secret");
  }
  void TearDown() override {
    // The base teardown runs first, while both servers still exist; they are destroyed only
    // afterwards.
    ServiceTest::TearDown();
    byName_.reset();
    underAuth_.reset();
  }

  std::unique_ptr<peers::AuthServer> byName_;
  std::unique_ptr<peers::AuthServer> underAuth_;
};

// matchmaker_login returning 1 only means the request was taken; Settle gives the outcome, 0 here.
// The server records kind 14 with the single community QAV, the start-up server sees no
// connection, and no interface line is printed.
TEST_F(LoginTest, SuccessGivesZero) {
  StartAndSettle();
  ASSERT_EQ(1, matchmaker_login("player", "secret"));
  EXPECT_EQ(0, Settle());
  ASSERT_EQ(1u, underAuth_->Logins().size());
  EXPECT_EQ(u"player", underAuth_->Logins()[0].user);
  EXPECT_EQ(14u, underAuth_->Logins()[0].kind);
  EXPECT_EQ(std::vector<std::u16string>{u"QAV"}, underAuth_->Logins()[0].communities);
  EXPECT_EQ(0, byName_->Connections());
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty());
}

// The request is still taken (1), but Settle gives 1 and prints one line carrying the status name
// and number; matchmaker_ping still returns 0 afterwards.
TEST_F(LoginTest, WrongPasswordGivesOneWithItsStatusLine) {
  StartAndSettle();
  ASSERT_EQ(1, matchmaker_login("player", "wrong"));
  EXPECT_EQ(1, Settle());
  EXPECT_EQ(std::vector<std::string>{"MM: Login failed (QS_AuthServ_BadPassword/-1507)\n"}, lines_.TakeInterfaceLines());
  EXPECT_EQ(0, matchmaker_ping());
}

// A 30-character name reaches the server as its first 19 characters, so the account is added under
// that 19-character form.
TEST_F(LoginTest, LongNameReachesTheServerCutTo19) {
  underAuth_->AddAccount(u"abcdefghijklmnopqrs", u"secret");
  StartAndSettle();
  ASSERT_EQ(1, matchmaker_login("abcdefghijklmnopqrstuvwxyz0123", "secret"));
  EXPECT_EQ(0, Settle());
  ASSERT_EQ(1u, underAuth_->Logins().size());
  EXPECT_EQ(u"abcdefghijklmnopqrs", underAuth_->Logins()[0].user);
}

TEST_F(LoginTest, LogoutKeepsTheIdentity) {
  StartAndSettle();
  ASSERT_EQ(1, matchmaker_login("player", "secret"));
  ASSERT_EQ(0, Settle());
  EXPECT_EQ(1, matchmaker_logout());
  EXPECT_EQ(0, matchmaker_ping());
}

// Where an account request goes depends on the login state: before any login it goes to the
// "AuthServer" entry as kind 15; after a login it goes to the servers under /QuarnServers/Auth, so
// the start-up server's login count stays at one.
TEST_F(LoginTest, AccountCreationSendsKind15ToTheStartUpServersFirst) {
  StartAndSettle();
  ASSERT_EQ(1, matchmaker_create_account("newcomer", "fresh"));
  EXPECT_EQ(0, Settle());
  ASSERT_EQ(1u, byName_->Logins().size()) << "before any login: the \"AuthServer\" entries";
  EXPECT_EQ(15u, byName_->Logins()[0].kind);
  EXPECT_EQ(u"newcomer", byName_->Logins()[0].user);
  EXPECT_TRUE(byName_->HasAccount(u"newcomer"));

  ASSERT_EQ(1, matchmaker_login("player", "secret"));
  ASSERT_EQ(0, Settle());
  ASSERT_EQ(1, matchmaker_create_account("second", "fresh"));
  EXPECT_EQ(0, Settle());
  EXPECT_TRUE(underAuth_->HasAccount(u"second")) << "after a login: the servers under /QuarnServers/Auth";
  EXPECT_EQ(1u, byName_->Logins().size());
}

}  // namespace
