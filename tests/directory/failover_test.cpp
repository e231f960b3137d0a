/*
 * Runs a directory fetch against a row of emulated directory servers, each answering, refusing or
 * misbehaving as its scenario says, and checks how the request fails over between them. Each
 * server's loopback address goes into an ordered context, so the servers are tried in the
 * scenario's order, and the fetch runs once in the blocking driver and once in the asynchronous
 * one. After the run the test checks the final status, which server's listing came back, how many
 * requests each server saw and the context's address order. Failed servers end up at the back of
 * that order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "kit/dir_get_op.h"
#include "tests/directory/request_test_util.h"
#include "tests/peers/dir_server.h"

namespace {

using namespace dirtest;
using peers::DirFault;
using peers::DirScript;
using peers::DirServer;

// How each server of a scenario behaves: kRefused starts no server and uses a port that refuses
// connections, kGood scripts nothing, and each other kind scripts its server with one DirFault.
enum class Server { kGood, kRefused, kWrongHeader, kClose, kTruncated, kSilent, kDirNotFound };

// Initialised by position in kScenarios, so the field order is the order of the table's columns;
// trailing fields may be left out and keep their defaults.
struct Scenario {
  const char* name;
  std::vector<Server> servers;
  // The status RunRequest must return.
  KitStatus expected;
  // Indexes into servers: the order of the context's next copy.
  std::vector<int> nextOrder;
  // Limit for the whole run, passed to RunRequest; when set, the elapsed time is checked against
  // it as well.
  uint32_t requestTimeout = kNoTimeout;
  // Passed as the third value of SetTimeouts; StepTimeoutMovesOn lowers it to 3000 ms so a silent
  // server is given up within the run.
  uint32_t recvTimeout = 20000;
  // The server whose listing is the result, -1 for none.
  int answeredBy = -1;
  // Requests each server received (refused ones none).
  std::vector<size_t> requests = {};
};

// One scenario under one driver.
struct Param {
  Scenario scenario;
  Mode mode;
};

// KitFixture provides the running KitCore that the asynchronous driver needs.
class FailoverTest : public testing::TestWithParam<Param>, public KitFixture {};

TEST_P(FailoverTest, EndsAsTheServersDecide) {
  const Scenario& s = GetParam().scenario;
  std::vector<std::unique_ptr<DirServer>> servers;
  std::vector<SocketAddress> addresses;
  // servers and addresses grow together so index i names the same server in both; a refused entry
  // keeps nullptr in servers to hold its place.
  for (size_t i = 0; i < s.servers.size(); ++i) {
    if (s.servers[i] == Server::kRefused) {
      servers.push_back(nullptr);
      addresses.push_back(Loopback(peers::RefusedPort()));
      continue;
    }
    auto server = std::make_unique<DirServer>();
    peers::DirItem item;
    // The name ends in the server's index as one digit character, which answeredBy is compared
    // with later; this only gives digits for indexes 0 to 9.
    item.name = u"server" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    // Each server lists exactly one service under /S, so a good answer yields one entity.
    server->AddService(u"/S", item);
    switch (s.servers[i]) {
      case Server::kWrongHeader: server->Script({DirFault::kWrongHeader}); break;
      case Server::kClose: server->Script({DirFault::kCloseWithoutReply}); break;
      case Server::kTruncated: server->Script({DirFault::kTruncated}); break;
      case Server::kSilent: server->Script({DirFault::kSilence}); break;
      // A status reply carrying QS_DirServ_DirNotFound; ServerStatusIsFinal expects it returned as
      // the result, with the second server never asked.
      case Server::kDirNotFound: server->Script({DirFault::kStatus, QS_DirServ_DirNotFound}); break;
      default: break;
    }
    addresses.push_back(Loopback(server->Port()));
    servers.push_back(std::move(server));
  }
  // Fixes the try order to the scenario's order instead of a random shuffle.
  SmartPtr<ServerContext> context = OrderedContext(addresses);
  SmartPtr<GetDirOp> op = new GetDirOp(context);
  op->SetFlags(0x2 | 0x2000000);
  op->SetPath(u"/S");
  op->SetTimeouts(20000, 20000, s.recvTimeout);

  // Unsigned subtraction keeps elapsed right even if the tick counter wraps during the run.
  uint32_t start = platform::GetTickCount();
  EXPECT_EQ(RunRequest(op, GetParam().mode, s.requestTimeout), s.expected);
  uint32_t elapsed = platform::GetTickCount() - start;

  if (s.answeredBy >= 0) {
    ASSERT_EQ(op->GetEntities().size(), 1u);
    EXPECT_EQ(op->GetEntities().front()->name,
              u"server" + std::u16string(1, static_cast<char16_t>(u'0' + s.answeredBy)));
  } else {
    EXPECT_TRUE(op->GetEntities().empty());
  }
  // SilentServerRequestLimit sets 5000 ms, so the run must end between 4800 and 19000 ms.
  if (s.requestTimeout != kNoTimeout) {
    EXPECT_GE(elapsed, s.requestTimeout - 200) << "ended by the request's own limit";
    EXPECT_LT(elapsed, 19000u) << "not by the 20000 ms receive time-out";
  }
  // Skipped when the scenario lists no request counts; a refused entry counts as 0.
  for (size_t i = 0; i < servers.size() && !s.requests.empty(); ++i) {
    size_t received = servers[i] ? servers[i]->Requests().size() : 0;
    EXPECT_EQ(received, s.requests[i]) << "server " << i;
  }
  // nextOrder holds indexes; they become ports to compare with the context. In RefusedThenGood,
  // {1, 0} means the refused server 0 was reported failed and moved behind the good one.
  std::vector<uint16_t> expectedOrder;
  for (int index : s.nextOrder) expectedOrder.push_back(addresses[index].GetPort());
  EXPECT_EQ(Ports(context), expectedOrder);
}

// TwoRefusedThenGood: both refused servers fail in turn and move back, giving {2, 0, 1}; in
// AllWrongHeader both fail in order, so the order comes back as {0, 1}.
const Scenario kScenarios[] = {
    {"RefusedThenGood", {Server::kRefused, Server::kGood}, QS_Success, {1, 0}, kNoTimeout, 20000, 1, {0, 1}},
    {"TwoRefusedThenGood", {Server::kRefused, Server::kRefused, Server::kGood}, QS_Success, {2, 0, 1}, kNoTimeout,
     20000, 2, {0, 0, 1}},
    {"AllWrongHeader", {Server::kWrongHeader, Server::kWrongHeader}, QS_ServerReq_FailedAllServers, {0, 1}, kNoTimeout, 20000, -1, {1, 1}},
    {"AllRefused", {Server::kRefused, Server::kRefused}, QS_ServerReq_FailedAllServers, {0, 1}},
    {"CloseThenGood", {Server::kClose, Server::kGood}, QS_Success, {1, 0}, kNoTimeout, 20000, 1, {1, 1}},
    {"TruncatedThenGood", {Server::kTruncated, Server::kGood}, QS_Success, {1, 0}, kNoTimeout, 20000, 1},
    {"WrongHeaderThenGood", {Server::kWrongHeader, Server::kGood}, QS_Success, {1, 0}, kNoTimeout, 20000, 1},
    {"ServerStatusIsFinal", {Server::kDirNotFound, Server::kGood}, QS_DirServ_DirNotFound, {0, 1}, kNoTimeout, 20000, -1, {1, 0}},
    {"EmptyList", {}, QS_ServerReq_NoServersSpecified, {}},
    // The good server answers within the same receive time-out, even on a loaded machine.
    {"StepTimeoutMovesOn", {Server::kSilent, Server::kGood}, QS_Success, {1, 0}, kNoTimeout, 3000, 1, {1, 1}},
    {"SilentServerRequestLimit", {Server::kSilent}, QS_TimedOut, {0}, 5000},
};

// Every scenario twice, blocking then asynchronous; the third driver mode is not used here.
std::vector<Param> AllParams() {
  std::vector<Param> params;
  for (Mode mode : {Mode::kBlocking, Mode::kAsync}) {
    for (const Scenario& scenario : kScenarios) params.push_back({scenario, mode});
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Directory, FailoverTest, testing::ValuesIn(AllParams()),
                         [](const testing::TestParamInfo<Param>& info) {
                           // For example BlockingRefusedThenGood.
                           return ModeName(info.param.mode) + info.param.scenario.name;
                         });

}  // namespace
