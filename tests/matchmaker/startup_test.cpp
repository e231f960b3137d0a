// Start-up, the server list, the start-up chain and shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "matchmaker/matchmaker.h"
#include "platform/tick.h"
#include "tests/matchmaker/service_fixture.h"
#include "tests/peers/framed_server.h"

namespace {

using mmtest::ServiceTest;

// A server that only counts who connects.
class CountingServer {
 public:
  // The frame handler ignores every frame and returns false; these tests read only how many
  // connections were accepted.
  CountingServer() : server_([](peers::FramedConnection&, const peers::Bytes&) { return false; }) {}
  uint16_t Port() const { return server_.Port(); }
  int Connections() const { return server_.Accepted(); }

 private:
  peers::FramedServer server_;
};

// The expected lines must match the library's debug lines exactly, spelling and line end included.
std::string AddingLine(const std::string& address) { return "MM: Adding server " + address + "\n"; }
const char kUnableLine[] = "MM: Error: Unable to parse hostname in server list.\n";
std::string NoColonLine(const std::string& part) {
  return "MM: Error: parsing host/port, no ':' seperator in \"" + part + "\"\n";
}

class StartupTest : public ServiceTest {};

TEST_F(StartupTest, ServerListLines) {
  peers::DirServer second;
  const std::string a = DirAddress();
  const std::string b = second.Address();
  struct Case {
    const char* what;
    std::string list;
    std::vector<std::string> lines;
  };
  // Each case starts and exits the library once, and its lines must come in exactly this order and
  // number.
  const std::vector<Case> cases = {
      {"two servers in order", a + ";" + b, {AddingLine(a), AddingLine(b)}},
      {"a trailing ';' reports the empty last part", a + ";", {AddingLine(a), NoColonLine(""), kUnableLine}},
      {"a part without a colon stops the parsing", a + ";nocolon;" + b,
       {AddingLine(a), NoColonLine("nocolon"), kUnableLine}},
      {"a duplicate is announced twice", a + ";" + a, {AddingLine(a), AddingLine(a)}},
      {"a port without digits is 0", "127.0.0.1:x", {AddingLine("127.0.0.1:0")}},
  };
  // ASSERT_EQ ends the whole test at the first case the library refuses to start.
  for (const Case& c : cases) {
    ASSERT_EQ(1, Start(c.list)) << c.what;
    EXPECT_EQ(c.lines, lines_.TakeInterfaceLines()) << c.what;
    // Exit and drain the remaining lines, so the next case starts with no library and no leftover
    // lines.
    matchmaker_exit();
    lines_.Take();
  }
}

TEST_F(StartupTest, PartsAfterABadPartAreNotAdded) {
  peers::DirServer later;
  ASSERT_EQ(1, Start(DirAddress() + ";nocolon;" + later.Address()));
  EXPECT_EQ(0, Settle());
  // Two requests, both to the first server: the start-up chain's two listings. The server after
  // the bad part is never connected to.
  EXPECT_EQ(2u, dir_->Requests().size());
  EXPECT_EQ(0, later.Connections());
}

TEST_F(StartupTest, DuplicateServerIsTriedOnce) {
  // The server closes the connection without a reply, so Settle gives 1. A single connection shows
  // that the repeated address was not tried again.
  dir_->Script({peers::DirFault::kCloseWithoutReply, 0, 0, -1});
  ASSERT_EQ(1, Start(DirAddress() + ";" + DirAddress()));
  EXPECT_EQ(1, Settle());
  EXPECT_EQ(1, dir_->Connections());
  EXPECT_EQ(0, Settle()) << "a failed start-up query is not retried";
}

TEST_F(StartupTest, ActiveOnlyBetweenInitAndExit) {
  const int timerRequests = platform::TimerPeriodRequests();
  EXPECT_EQ(0, matchmaker_is_active());
  ASSERT_EQ(1, Start());
  EXPECT_EQ(1, matchmaker_is_active());
  // A running library holds one extra 1 ms timer request, and exit gives it back.
  EXPECT_EQ(timerRequests + 1, platform::TimerPeriodRequests()) << "1 ms timer resolution while running";
  lines_.Take();
  // A second start is refused with a line; it neither stops the running library nor takes another
  // timer request.
  EXPECT_EQ(0, Start()) << "a second start";
  EXPECT_EQ(std::vector<std::string>{"MM: already initialized!\n"}, lines_.TakeInterfaceLines());
  EXPECT_EQ(1, matchmaker_is_active());
  EXPECT_EQ(timerRequests + 1, platform::TimerPeriodRequests());
  matchmaker_exit();
  EXPECT_EQ(0, matchmaker_is_active());
  EXPECT_EQ(timerRequests, platform::TimerPeriodRequests());
  // A second exit only prints its line.
  matchmaker_exit();
  EXPECT_EQ(std::vector<std::string>{"MM: not initialized, cannot exit.\n"}, lines_.TakeInterfaceLines());
}

TEST_F(StartupTest, MissingRecordProductOrServerListStartsNothing) {
  const int timerRequests = platform::TimerPeriodRequests();
  // Each of the three refused records prints one line and opens no connection and no timer.
  EXPECT_EQ(0, matchmaker_init(nullptr));
  matchmaker_init_info noProduct = {};
  noProduct.server_list = "127.0.0.1:1";
  EXPECT_EQ(0, matchmaker_init(&noProduct));
  matchmaker_init_info noServers = {};
  noServers.product = mmtest::kProduct;
  EXPECT_EQ(0, matchmaker_init(&noServers));
  EXPECT_EQ(0, matchmaker_is_active());
  EXPECT_EQ(3u, lines_.TakeInterfaceLines().size());
  EXPECT_EQ(0, dir_->Connections());
  EXPECT_EQ(timerRequests, platform::TimerPeriodRequests());
}

TEST_F(StartupTest, ChainListsServersThenAuthServers) {
  ASSERT_EQ(1, Start());
  // The call that takes the first listing queues the second and returns 2.
  std::vector<int> results;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    results.push_back(matchmaker_ping());
  } while (results.back() == 2 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(0, results.back());
  EXPECT_EQ(2, results.front());
  // The chain's two queries in order: the server directory, then its Auth subdirectory, each with
  // the flags the library sends.
  std::vector<peers::DirRequest> queries = DirRequests(103);
  ASSERT_EQ(2u, queries.size());
  EXPECT_EQ(u"/QuarnServers", queries[0].path);
  EXPECT_EQ(0x603083fu, queries[0].flags);
  EXPECT_EQ(u"/QuarnServers/Auth", queries[1].path);
  EXPECT_EQ(0x4000002u, queries[1].flags);
}

TEST_F(StartupTest, LoginUsesTheServersListedUnderAuth) {
  CountingServer listedByName;  // "AuthServer" in /QuarnServers
  CountingServer listedUnderAuth;
  dir_->AddService(u"/QuarnServers", mmtest::Service(u"AuthServer", mmtest::RawAddress(127, 0, 0, 1, listedByName.Port())));
  dir_->AddService(u"/QuarnServers/Auth", mmtest::Service(u"Auth1", mmtest::RawAddress(127, 0, 0, 1, listedUnderAuth.Port())));
  ASSERT_EQ(1, Start());
  ASSERT_EQ(0, Settle());
  // The login connects to the server listed under Auth, and never to the one named AuthServer in
  // the parent directory.
  ASSERT_EQ(1, matchmaker_login("player", "secret"));
  EXPECT_EQ(1, Settle()) << "this server does not speak the login";
  EXPECT_GE(listedUnderAuth.Connections(), 1);
  EXPECT_EQ(0, listedByName.Connections());
}

TEST_F(StartupTest, LoginBeforeTheChainEndsRunsWithoutServers) {
  // Nothing listens on that port, so the chain cannot list any servers. The login is still
  // accepted and then fails in the pings.
  ASSERT_EQ(1, Start(std::string("127.0.0.1:") + std::to_string(peers::RefusedPort())));
  ASSERT_EQ(1, matchmaker_login("player", "secret"));
  EXPECT_EQ(1, Settle());
}

TEST_F(StartupTest, RestartStartsClean) {
  ASSERT_EQ(1, Start());
  // Sentinels: the first run's game list request must not write into them after the restart.
  matchmaker_game* games = reinterpret_cast<matchmaker_game*>(0x1);
  int count = -7;
  // The request is accepted and still outstanding when exit runs.
  ASSERT_EQ(1, matchmaker_gamelist_get(&games, &count));
  matchmaker_exit();
  ASSERT_EQ(1, Start());
  EXPECT_EQ(0, Settle());
  EXPECT_EQ(-7, count) << "a request of the first run reached the second";
  EXPECT_EQ(reinterpret_cast<matchmaker_game*>(0x1), games);
  // A ping gives 0 once nothing is left to run in the new session.
  EXPECT_EQ(0, matchmaker_ping());
}

TEST_F(StartupTest, ExportsBeforeStartFail) {
  matchmaker_game game = {};
  std::snprintf(game.address_text, sizeof game.address_text, "127.0.0.1:1");
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(0, matchmaker_login("a", "b"));
  EXPECT_EQ(0, matchmaker_register(&game));
  // Unlike the other exports, logout gives 1 even before start.
  EXPECT_EQ(1, matchmaker_logout());
}

}  // namespace
