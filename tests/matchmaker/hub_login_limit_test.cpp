// Lobbyhub's login keeps within the call limit, whatever its login servers
// do: the login then fails with the time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "matchmaker/lobbyhub.h"
#include "platform/settings.h"
#include "tests/matchmaker/service_fixture.h"
#include "tests/peers/auth_server.h"
#include "tests/peers/tcp_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// SetUp passes this value to the matchmaker through the QAV_CALL_LIMIT_MS setting.
constexpr int kCallLimitMs = 3000;
// Far below the 20 s that each connect or receive may take on its own.
constexpr auto kGenerousBound = std::chrono::milliseconds(kCallLimitMs + 10000);

class HubLoginLimitTest : public mmtest::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The override is cleared only after ServiceTest::TearDown, so it holds for the whole run,
    // including the matchmaker's own shut-down.
    platform::SetSettingOverride("QAV_CALL_LIMIT_MS", std::to_string(kCallLimitMs));
  }
  void TearDown() override {
    ServiceTest::TearDown();
    platform::ClearSettingOverride("QAV_CALL_LIMIT_MS");
  }

  // A new directory server whose "/QuarnServers/Auth" lists these ports.
  void ListLoginServers(const std::vector<uint16_t>& ports) {
    // Replacing dir_ discards the previous directory server. Each case therefore runs against its
    // own listing, and the test calls Start after each one.
    dir_ = std::make_unique<peers::DirServer>();
    dir_->AddDirectory(u"/QuarnServers");
    dir_->AddDirectory(u"/QuarnServers/Auth");
    for (size_t i = 0; i < ports.size(); ++i) {
      // The services are named Auth1, Auth2 and Auth3 by their position in ports.
      std::u16string name = u"Auth" + std::u16string(1, static_cast<char16_t>(u'1' + i));
      dir_->AddService(u"/QuarnServers/Auth", mmtest::Service(name, mmtest::RawAddress(127, 0, 0, 1, ports[i])));
    }
  }
};

TEST_F(HubLoginLimitTest, StalledLoginServersEndTheLoginWithTheTimeOut) {
  // A reply announced at 1000 bytes that comes a byte a second.
  const peers::Handler drip = peers::PeerScript().SendDribble(peers::LittleEndian(1000, 4) + std::string(996, 'x'), 1000);
  // The four length bytes plus 996 filler bytes make up the announced 1000 bytes, so each reply
  // only completes after about 1000 s. Three separate peers give the three-server case a different
  // dripping server on each port.
  peers::TcpPeer drips[] = {peers::TcpPeer(drip), peers::TcpPeer(drip), peers::TcpPeer(drip)};
  peers::AuthServer silent;
  peers::AuthScript silence;
  silence.fault = peers::AuthFault::kSilence;
  silent.SetScript(silence);
  peers::AuthServer silentLogin;
  peers::AuthScript keyBlockOnly;
  // This server sends its key block and never answers the login.
  keyBlockOnly.fault = peers::AuthFault::kSilentLogin;
  silentLogin.SetScript(keyBlockOnly);
  peers::HungPort hung;

  const struct {
    const char* name;
    std::vector<uint16_t> ports;
  } cases[] = {
      {"one dripping server", {drips[0].Port()}},
      {"three dripping servers", {drips[0].Port(), drips[1].Port(), drips[2].Port()}},
      {"a server that accepts and never answers", {silent.Port()}},
      {"a connect that hangs", {hung.Port()}},
      {"a key block and no answer to the login", {silentLogin.Port()}},
  };
  // Every case starts the matchmaker afresh and exits at its end, so no login state carries over
  // to the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListLoginServers(c.ports);
    ASSERT_EQ(1, Start());
    // Settle returning 0 shows that the start-up queries succeeded against this case's listing.
    ASSERT_EQ(0, Settle());
    lines_.Take();

    const Clock::time_point start = Clock::now();
    ASSERT_EQ(1, matchmaker_login("player", "secret"));
    int result;
    // The ping returns 2 while the login is pending. kGenerousBound limits the loop, so a login
    // that ignores the call limit fails the checks below instead of hanging the test.
    while ((result = matchmaker_ping()) == 2 && Clock::now() - start < kGenerousBound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(1, result);
    EXPECT_LT(Clock::now() - start, kGenerousBound);
    // Every case ends with the same time-out status, whatever its server does.
    EXPECT_EQ(Lines{"MM: Login failed (QS_TimedOut/100001)\n"}, lines_.TakeInterfaceLines());
    matchmaker_exit();
  }
  // Only the last case talks to silentLogin, so this list holds just that case's messages, of
  // types 1 and 3.
  EXPECT_EQ((std::vector<uint16_t>{1, 3}), silentLogin.MessageTypes()) << "the login went out after the key block";
}

}  // namespace
