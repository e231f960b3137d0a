/*
 * Drives the generic request engine of ServerRequestOp with ScriptedOp against EchoServer, over
 * loopback. ScriptedOp sends numbered one-byte requests and answers each reply with a scripted
 * verdict. EchoServer records each request body and answers with copies of it behind a first byte
 * of 0xA0, 0xA1 and so on. The parameterised tests check how the verdicts Recv, Send,
 * TryNextServer and an error steer the engine. Each verdict either reads more replies, builds
 * another request on the same connection, moves on to the next server or ends the run. Other tests
 * cover auth types without an auth context, a null context and running one op twice, in all three
 * drivers. AsyncRequestTest ends a request that waits on a silent server, by Kill and by
 * destroying the kit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "kit/write_buffer.h"
#include "tests/directory/dir_test_util.h"
#include "tests/directory/request_test_util.h"
#include "tests/peers/framed_server.h"

namespace {

using namespace dirtest;

// Sends one message per request built and judges replies by a script.
class ScriptedOp : public ServerRequestOp {
 public:
  explicit ScriptedOp(ServerContext* context) : ServerRequestOp(context) {}

  // The body is the call count as one byte, so the first request is 01. Send asks the engine to
  // send and then call again; with requestsPerSend 3, requests 01 and 02 return Send and 03
  // returns Recv.
  KitStatus GetRequest() override {
    ++built;
    WriteBuffer out(GetLengthFieldSize());
    out.AppendByte(static_cast<uint8_t>(built));
    SetRequest(out.ToByteBuffer());
    return built < requestsPerSend ? QS_ServerReq_Send : QS_ServerReq_Recv;
  }
  // Verdicts are taken by reply index; past the end of the script QS_Success ends the run, so with
  // no verdicts the first reply ends it.
  KitStatus CheckResponse() override {
    replies.push_back(ToBytes(Reply()));
    size_t index = replies.size() - 1;
    return index < verdicts.size() ? verdicts[index] : QS_Success;
  }

  // Never reset, so a second run of the same op sends 02.
  int built = 0;
  // With the default of 1 the first request already returns Recv.
  int requestsPerSend = 1;
  std::vector<KitStatus> verdicts;
  std::vector<Bytes> replies;
};

// Records each request byte and answers it with a number of replies.
class EchoServer {
 public:
  // The handler runs on the server's thread for each message body; the lock lets the test thread
  // read received_ at the same time.
  explicit EchoServer(int repliesPerRequest = 1)
      : server_([this, repliesPerRequest](peers::FramedConnection& connection, const peers::Bytes& body) {
          {
            std::lock_guard<std::mutex> guard(mutex_);
            received_.push_back(body);
          }
          // A silent server still records the request but never answers, which leaves the Kill
          // tests' requests waiting.
          if (silent_) return true;
          for (int i = 0; i < repliesPerRequest; ++i) {
            peers::Bytes reply(body.size() + 1);
            // With four replies per request, request 01 gets a0 01, a1 01, a2 01 and a3 01.
            reply[0] = static_cast<uint8_t>(0xA0 + i);
            std::copy(body.begin(), body.end(), reply.begin() + 1);
            if (!connection.Send(reply)) return false;
          }
          return true;
        }) {}

  void SetSilent() { silent_ = true; }
  uint16_t Port() const { return server_.Port(); }
  int Connections() const { return server_.Accepted(); }
  std::vector<Bytes> Received() {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
  }
  // Requests that need no reply may still be on their way.
  std::vector<Bytes> ReceivedAtLeast(size_t count) {
    // Polls up to 2000 times every 5 ms, about 10 s, then returns whatever has arrived.
    for (int i = 0; i < 2000 && Received().size() < count; ++i) platform::Sleep(5);
    return Received();
  }

 private:
  // Atomic because SetSilent runs on the test thread and the handler reads it on the server's
  // thread.
  std::atomic<bool> silent_{false};
  std::mutex mutex_;
  std::vector<Bytes> received_;
  // Declared last, so it is built after mutex_ and received_, which its handler uses, and
  // destroyed before them.
  peers::FramedServer server_;
};

class RequestEngineTest : public testing::TestWithParam<Mode>, public KitFixture {};

// Three Recv verdicts and then the default QS_Success: four replies read for one request, on one
// connection.
TEST_P(RequestEngineTest, ThreeMoreRepliesAreReadOnOneConnection) {
  EchoServer server(4);
  SmartPtr<ScriptedOp> op = new ScriptedOp(OrderedContext({Loopback(server.Port())}));
  op->verdicts = {QS_ServerReq_Recv, QS_ServerReq_Recv, QS_ServerReq_Recv};
  EXPECT_EQ(RunRequest(op, GetParam()), QS_Success);
  EXPECT_EQ(op->replies, std::vector<Bytes>({Hex("a0 01"), Hex("a1 01"), Hex("a2 01"), Hex("a3 01")}));
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.Received().size(), 1u);
}

// The Send verdict after reply a0 01 builds request 02; its reply falls past the script and ends
// the run.
TEST_P(RequestEngineTest, SendVerdictBuildsAnotherRequestOnTheSameConnection) {
  EchoServer server;
  SmartPtr<ScriptedOp> op = new ScriptedOp(OrderedContext({Loopback(server.Port())}));
  op->verdicts = {QS_ServerReq_Send};
  EXPECT_EQ(RunRequest(op, GetParam()), QS_Success);
  EXPECT_EQ(op->replies, std::vector<Bytes>({Hex("a0 01"), Hex("a0 02")}));
  EXPECT_EQ(server.Received(), std::vector<Bytes>({Hex("01"), Hex("02")}));
  EXPECT_EQ(server.Connections(), 1);
}

// Only the reply to 01 is read; requests 02 and 03 need none, so the server may still be receiving
// them when the run ends.
TEST_P(RequestEngineTest, SendFromGetRequestSendsBeforeBuildingTheNext) {
  EchoServer server;
  SmartPtr<ScriptedOp> op = new ScriptedOp(OrderedContext({Loopback(server.Port())}));
  op->requestsPerSend = 3;
  EXPECT_EQ(RunRequest(op, GetParam()), QS_Success);
  EXPECT_EQ(op->replies, std::vector<Bytes>({Hex("a0 01")}));
  EXPECT_EQ(server.ReceivedAtLeast(3), std::vector<Bytes>({Hex("01"), Hex("02"), Hex("03")}));
}

// The first server's TryNextServer verdict moves to the second, whose -5 verdict becomes the final
// status; the first server is reported failed and moves behind the second.
TEST_P(RequestEngineTest, TryNextVerdictMovesOn) {
  EchoServer first, second;
  SmartPtr<ServerContext> context = OrderedContext({Loopback(first.Port()), Loopback(second.Port())});
  SmartPtr<ScriptedOp> op = new ScriptedOp(context);
  op->verdicts = {QS_ServerReq_TryNextServer, -5};
  EXPECT_EQ(RunRequest(op, GetParam()), -5);
  EXPECT_EQ(first.Received().size(), 1u);
  EXPECT_EQ(second.Received().size(), 1u);
  EXPECT_EQ(Ports(context), std::vector<uint16_t>({second.Port(), first.Port()}));
}

// Each auth type fails before any connection is made, so the server never accepts one.
TEST_P(RequestEngineTest, AuthTypesWithoutIdentityNeedAnAuthContext) {
  EchoServer server;
  for (int authType : {1, 2, 3}) {
    SmartPtr<ScriptedOp> op = new ScriptedOp(OrderedContext({Loopback(server.Port())}));
    op->SetAuthType(authType);
    EXPECT_EQ(RunRequest(op, GetParam()), QS_ServerReq_NeedAuthContext) << authType;
  }
  EXPECT_EQ(server.Connections(), 0);
}

TEST_P(RequestEngineTest, NullContextHasNoServers) {
  SmartPtr<ScriptedOp> op = new ScriptedOp(nullptr);
  EXPECT_EQ(RunRequest(op, GetParam()), QS_ServerReq_NoServersSpecified);
}

// A second run starts over with a fresh connection, so the server counts two.
TEST_P(RequestEngineTest, RequestRunsAgainFromTheStart) {
  EchoServer server;
  SmartPtr<ScriptedOp> op = new ScriptedOp(OrderedContext({Loopback(server.Port())}));
  EXPECT_EQ(RunRequest(op, GetParam()), QS_Success);
  EXPECT_EQ(RunRequest(op, GetParam()), QS_Success);
  EXPECT_EQ(server.Connections(), 2);
}

// kOtherBlocking calls Run with mode 3, which blocks like RunBlock.
INSTANTIATE_TEST_SUITE_P(Directory, RequestEngineTest, testing::Values(Mode::kBlocking, Mode::kAsync, Mode::kOtherBlocking),
                         [](const testing::TestParamInfo<Mode>& info) { return ModeName(info.param); });

class AsyncRequestTest : public testing::Test, public KitFixture {};

// Waits up to about 10 s for the request to reach the server, then kills it; the completion must
// be delivered exactly once, with QS_Killed, and the op must track nothing afterwards.
TEST_F(AsyncRequestTest, KillEndsARunningRequest) {
  EchoServer server;
  server.SetSilent();
  SmartPtr<ScriptedOp> op = new ScriptedOp(OrderedContext({Loopback(server.Port())}));
  SmartPtr<kittest::RecordingCompletion> done = new kittest::RecordingCompletion;
  op->SetCompletion(done);
  op->RunAsync();
  for (int i = 0; i < 1000 && server.Received().empty(); ++i) platform::Sleep(10);
  ASSERT_EQ(server.Received().size(), 1u);
  op->Kill();
  ASSERT_TRUE(done->WaitDelivered(20000));
  EXPECT_EQ(done->Statuses(), std::vector<KitStatus>({QS_Killed}));
  EXPECT_EQ(op->TrackedCount(), 0u);
}

// Destroying core_ while the request waits must leave it ended, neither pending nor successful.
TEST_F(AsyncRequestTest, KitShutdownKillsARunningRequest) {
  EchoServer server;
  server.SetSilent();
  SmartPtr<ScriptedOp> op = new ScriptedOp(OrderedContext({Loopback(server.Port())}));
  SmartPtr<kittest::RecordingCompletion> done = new kittest::RecordingCompletion;
  op->SetCompletion(done);
  op->RunAsync();
  for (int i = 0; i < 1000 && server.Received().empty(); ++i) platform::Sleep(10);
  ASSERT_EQ(server.Received().size(), 1u);
  core_.reset();
  EXPECT_NE(op->GetStatus(), QS_Pending);
  EXPECT_NE(op->GetStatus(), QS_Success);
}

}  // namespace
