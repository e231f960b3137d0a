// Lobbyhub's start, stop and reset lines, and the login-step list that its
// matchmaker_ping walks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "matchmaker/lobbyhub.h"
#include "tests/matchmaker/service_fixture.h"
#include "tests/peers/auth_server.h"

namespace {

using Lines = std::vector<std::string>;

class HubStartupTest : public mmtest::ServiceTest {};

// Before any start, both reset and exit print their own refusal. A second Start returns 0 and
// prints its own refusal.
TEST_F(HubStartupTest, InitExitAndResetLines) {
  matchmaker_reset();
  EXPECT_EQ(Lines{"MM: Cannot reset, we haven't even been initialized!\n"}, lines_.TakeInterfaceLines());
  matchmaker_exit();
  EXPECT_EQ(Lines{"MM: Could not exit, not currently active!\n"}, lines_.TakeInterfaceLines());

  ASSERT_EQ(1, Start());
  // Start prints the directory server it adds, using the fixture's DirAddress() text.
  EXPECT_EQ(Lines{"MM: Adding server " + DirAddress() + "\n"}, lines_.TakeInterfaceLines());
  EXPECT_EQ(0, Start());
  EXPECT_EQ(Lines{"MM: Could not initialize, already initialized!\n"}, lines_.TakeInterfaceLines());
  matchmaker_reset();
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty()) << "reset while running does nothing";
  // Settle pumps the start-up steps, and 0 means they all succeeded.
  EXPECT_EQ(0, Settle());
  matchmaker_exit();
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty());
  // After the exit nothing is active, so the ping returns 0.
  EXPECT_EQ(0, matchmaker_ping());
}

TEST_F(HubStartupTest, StartUpChainListsBothDirectories) {
  StartAndSettle();
  // The directory queries are the requests of code 103. The two start-up queries go out in the
  // order checked below.
  std::vector<peers::DirRequest> queries = DirRequests(103);
  ASSERT_EQ(2u, queries.size());
  EXPECT_EQ(u"/QuarnServers", queries[0].path);
  EXPECT_EQ(u"/QuarnServers/Auth", queries[1].path);
  EXPECT_EQ(0x4000002u, queries[1].flags);
}

TEST_F(HubStartupTest, FailedStartUpStepGivesOneOnceWithItsStatusLine) {
  dir_->Script({peers::DirFault::kStatus, -1, 0, 1});
  ASSERT_EQ(1, Start());
  lines_.Take();
  // The failed step is reported once, with Settle returning 1 and printing the status line. The
  // ping after it returns 0.
  EXPECT_EQ(1, Settle());
  EXPECT_EQ(Lines{"MM: Start-up query of the server directory failed (QS_CommServ_Failure/-1)\n"},
            lines_.TakeInterfaceLines());
  EXPECT_EQ(0, matchmaker_ping());
}

// A start-up step that never finishes holds each ping for the longest
// wait, 20 ms.
TEST_F(HubStartupTest, PendingStartUpStepWaitsTwentyMillisecondsForIt) {
  // The directory never answers, so the start-up step stays pending.
  dir_->Script({peers::DirFault::kSilence, 0, 0, -1});
  ASSERT_EQ(1, Start());
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    // The ping returns 2 while the step is pending. Each of the three pings takes at least 20 ms.
    ASSERT_EQ(2, matchmaker_ping());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  }
}

class HubLoginTest : public mmtest::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    auth_ = std::make_unique<peers::AuthServer>();
    // The auth server is listed twice, as "AuthServer" under "/QuarnServers" and as "Auth1" under
    // "/QuarnServers/Auth", both on the same port.
    dir_->AddService(u"/QuarnServers", mmtest::Service(u"AuthServer", mmtest::RawAddress(127, 0, 0, 1, auth_->Port())));
    dir_->AddService(u"/QuarnServers/Auth", mmtest::Service(u"Auth1", mmtest::RawAddress(127, 0, 0, 1, auth_->Port())));
    auth_->AddAccount(u"player", u"secret");
  }
  void TearDown() override {
    ServiceTest::TearDown();
    // The auth server is destroyed only after the matchmaker has been torn down.
    auth_.reset();
  }

  std::unique_ptr<peers::AuthServer> auth_;
};

TEST_F(HubLoginTest, LoginAndAccountCreationAreTakenByPing) {
  StartAndSettle();
  // Both login and account creation return 1 once the request is issued. Settle then gives 0 on
  // success and 1 on failure.
  ASSERT_EQ(1, matchmaker_login("player", "secret"));
  EXPECT_EQ(0, Settle());
  ASSERT_EQ(1, matchmaker_login("player", "wrong"));
  EXPECT_EQ(1, Settle());
  // Once the failed login has been reported, the ping returns 0.
  EXPECT_EQ(0, matchmaker_ping());
  ASSERT_EQ(1, matchmaker_create_account("newcomer", "fresh"));
  EXPECT_EQ(0, Settle());
  EXPECT_TRUE(auth_->HasAccount(u"newcomer"));
  // Only the wrong password printed a line, so the test sees just one interface line.
  EXPECT_EQ(Lines{"MM: Login failed (QS_AuthServ_BadPassword/-1507)\n"}, lines_.TakeInterfaceLines());
}

// Sleeping 20 ms each, 200 calls would take at least four seconds.
TEST_F(HubLoginTest, PendingLoginReturnsTwoWithoutSleeping) {
  // A pending login also makes the ping return 2, but without the 20 ms wait of a pending start-up
  // step.
  StartAndSettle();
  peers::AuthScript silence;
  silence.fault = peers::AuthFault::kSilence;
  auth_->SetScript(silence);
  ASSERT_EQ(1, matchmaker_login("player", "secret"));
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(2, matchmaker_ping());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(HubLoginTest, ExitDropsThePendingSteps) {
  StartAndSettle();
  peers::AuthScript silence;
  silence.fault = peers::AuthFault::kSilence;
  auth_->SetScript(silence);
  ASSERT_EQ(1, matchmaker_login("player", "secret"));
  ASSERT_EQ(2, matchmaker_ping());
  matchmaker_exit();
  // The default script answers logins again, so the second run's steps can succeed.
  auth_->SetScript(peers::AuthScript());
  // A step left from the first run would now read the new default
  // identity, which never logged in, and fail.
  ASSERT_EQ(1, Start());
  // Settle returns 0 and the ping then returns 0, which shows that no step from the first run was
  // kept.
  EXPECT_EQ(0, Settle());
  EXPECT_EQ(0, matchmaker_ping());
}

}  // namespace
