// The authenticated paths of server requests, driven through the login
// interface by a stand-in identity whose peer authentication only connects.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "kit/socket_ops.h"
#include "kit/write_buffer.h"
#include "tests/directory/dir_test_util.h"
#include "tests/directory/request_test_util.h"
#include "tests/peers/framed_server.h"

namespace {

using namespace dirtest;

// An empty session object; the tests only check whether one is present.
class FakeSession : public RefCount {};

// Connects the connection and makes a session, or fails as told.
class FakePeerAuth : public ServerOp {
 public:
  // A failure_ other than QS_Success makes Execute finish with it before any connect.
  FakePeerAuth(const SocketAddress& server, BlockingSocket* connection, KitStatus failure)
      : ServerOp(connection), server_(server), failure_(failure) {}
  SmartPtr<RefCount> session;

 protected:
  void Execute() override {
    if (failure_ != QS_Success) {
      Finish(failure_);
      return;
    }
    // Blocking mode connects inline; otherwise a tracked ConnectOp is queued, and HandleTrackedOp
    // finishes with its status.
    if (GetMode() == kModeBlock) {
      Done(connection_->Connect(server_, SocketTimeout(GetConnectTimeout())));
      return;
    }
    SmartPtr<ConnectOp> connect = new ConnectOp(connection_, server_);
    Track(connect, kStepParam);
    connection_->QueueOp(connect, SocketTimeout(GetConnectTimeout()));
  }
  bool HandleTrackedOp(AsyncOp* op, int) override {
    Done(op->GetStatus());
    return true;
  }

 private:
  void Done(KitStatus status) {
    // A session exists only after a successful connect, so PeerAuthSession returns null after a
    // failure.
    if (status == QS_Success) session = new FakeSession;
    Finish(status);
  }

  SocketAddress server_;
  KitStatus failure_;
};

class FakeAuthContext : public ServerAuthContext {
 public:
  SmartPtr<RefCount> TakeStoredSession(const SocketAddress& server) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Sessions are keyed by port alone, because every server in these tests runs on loopback.
    auto found = store_.find(server.GetPort());
    if (found == store_.end()) return nullptr;
    SmartPtr<RefCount> session = found->second;
    // Taking a session removes the entry, so it is handed out once until KeepSession stores it
    // again.
    store_.erase(found);
    return session;
  }
  void KeepSession(const SocketAddress& server, RefCount* session) override {
    std::lock_guard<std::mutex> guard(mutex_);
    store_[server.GetPort()] = session;
  }
  MsgTransform* NewSessionTransform(RefCount*) override {
    ++transforms;
    return new MsgTransform;
  }
  // Counts each peer authentication, then applies any failure that FailFor scripted for that port.
  SmartPtr<ServerOp> NewPeerAuth(const SocketAddress& server, int, BlockingSocket* connection, bool) override {
    ++peerAuths;
    std::lock_guard<std::mutex> guard(mutex_);
    auto failing = failures_.find(server.GetPort());
    return new FakePeerAuth(server, connection, failing == failures_.end() ? QS_Success : failing->second);
  }
  SmartPtr<RefCount> PeerAuthSession(ServerOp* peerAuth) override {
    // Assumes peerAuth was made by NewPeerAuth above.
    return static_cast<FakePeerAuth*>(peerAuth)->session;
  }

  void FailFor(uint16_t port, KitStatus status) {
    std::lock_guard<std::mutex> guard(mutex_);
    failures_[port] = status;
  }
  bool HasSession(uint16_t port) {
    std::lock_guard<std::mutex> guard(mutex_);
    return store_.count(port) != 0;
  }

  // The tests read these to count how often the request asked for a peer authentication and for a
  // session transform.
  std::atomic<int> peerAuths{0};
  std::atomic<int> transforms{0};

 private:
  std::mutex mutex_;
  std::map<uint16_t, SmartPtr<RefCount>> store_;
  std::map<uint16_t, KitStatus> failures_;
};

class OneMessageOp : public ServerRequestOp {
 public:
  OneMessageOp(ServerContext* context, ServerAuthContext* auth, int authType) : ServerRequestOp(context) {
    SetAuthContext(auth);
    SetAuthType(authType);
  }
  KitStatus GetRequest() override {
    // The request is the single byte 1, after room for the length field.
    WriteBuffer out(GetLengthFieldSize());
    out.AppendByte(1);
    SetRequest(out.ToByteBuffer());
    return QS_ServerReq_Recv;
  }
  // Only a one-byte reply passes, so the ten-byte refusal fails this check.
  KitStatus CheckResponse() override { return Reply()->length() == 1 ? QS_Success : QS_InvalidMessage; }
};

// Answers every message with one byte, or with the words 1 and 15 that
// refuse a stored session while refusals are scripted.
class SessionServer {
 public:
  SessionServer()
      : server_([this](peers::FramedConnection& connection, const peers::Bytes&) {
          // While refusals remain, each message gets the refusal reply and uses one up.
          if (refusals_.load() > 0) {
            --refusals_;
            return connection.Send({1, 0, 0, 0, 15, 0, 0, 0, 0, 0});
          }
          return connection.Send({0});
        }) {}
  void RefuseNext(int count) { refusals_ = count; }
  uint16_t Port() const { return server_.Port(); }
  // Counts accepted connections, which the tests use to tell fresh connects from reuse.
  int Connections() const { return server_.Accepted(); }

 private:
  std::atomic<int> refusals_{0};
  peers::FramedServer server_;
};

class AuthSeamTest : public testing::TestWithParam<Mode>, public KitFixture {};

// The first request authenticates and keeps its session; the second takes it without another peer
// authentication, so peerAuths stays at 1, and the session is kept again afterwards.
TEST_P(AuthSeamTest, StoredSessionIsReusedWithoutAnotherPeerAuthentication) {
  SessionServer server;
  SmartPtr<FakeAuthContext> auth = new FakeAuthContext;
  SmartPtr<ServerContext> context = OrderedContext({Loopback(server.Port())});
  SmartPtr<OneMessageOp> first = new OneMessageOp(context, auth, 1);
  ASSERT_EQ(RunRequest(first, GetParam()), QS_Success);
  EXPECT_EQ(auth->peerAuths.load(), 1);
  EXPECT_TRUE(auth->HasSession(server.Port()));

  SmartPtr<OneMessageOp> second = new OneMessageOp(context, auth, 1);
  ASSERT_EQ(RunRequest(second, GetParam()), QS_Success);
  EXPECT_EQ(auth->peerAuths.load(), 1);
  EXPECT_EQ(auth->transforms.load(), 1);
  EXPECT_TRUE(auth->HasSession(server.Port())) << "kept again for the next request";
}

TEST_P(AuthSeamTest, RefusedStoredSessionRetriesTheSameServerFreshly) {
  SessionServer first, second;
  SmartPtr<FakeAuthContext> auth = new FakeAuthContext;
  // Pre-stores a session for the first server, which refuses its first message.
  SmartPtr<FakeSession> stored = new FakeSession;
  auth->KeepSession(Loopback(first.Port()), stored);
  first.RefuseNext(1);
  SmartPtr<ServerContext> context = OrderedContext({Loopback(first.Port()), Loopback(second.Port())});
  SmartPtr<OneMessageOp> op = new OneMessageOp(context, auth, 1);
  ASSERT_EQ(RunRequest(op, GetParam()), QS_Success);
  // The first server sees two connections: the refused stored-session attempt, then a fresh one
  // with a single peer authentication. The second server is never tried, and the server order
  // stays as it was.
  EXPECT_EQ(first.Connections(), 2);
  EXPECT_EQ(second.Connections(), 0);
  EXPECT_EQ(auth->transforms.load(), 1);
  EXPECT_EQ(auth->peerAuths.load(), 1);
  EXPECT_EQ(Ports(context), std::vector<uint16_t>({first.Port(), second.Port()})) << "not reported as failed";
}

TEST_P(AuthSeamTest, CertificateFailureEndsTheRequest) {
  SessionServer first, second;
  SmartPtr<FakeAuthContext> auth = new FakeAuthContext;
  auth->FailFor(first.Port(), QS_PeerAuth_GetCertFailure);
  SmartPtr<OneMessageOp> op =
      new OneMessageOp(OrderedContext({Loopback(first.Port()), Loopback(second.Port())}), auth, 2);
  // The certificate failure becomes the request's own status instead of moving on to the second
  // server.
  EXPECT_EQ(RunRequest(op, GetParam()), QS_ServerReq_GetCertFailure);
  EXPECT_EQ(second.Connections(), 0);
}

TEST_P(AuthSeamTest, OtherPeerAuthenticationFailureMovesOn) {
  SessionServer first, second;
  SmartPtr<FakeAuthContext> auth = new FakeAuthContext;
  auth->FailFor(first.Port(), QS_PeerAuthClient_InvalidMessage);
  SmartPtr<ServerContext> context = OrderedContext({Loopback(first.Port()), Loopback(second.Port())});
  SmartPtr<OneMessageOp> op = new OneMessageOp(context, auth, 3);
  EXPECT_EQ(RunRequest(op, GetParam()), QS_Success);
  EXPECT_EQ(second.Connections(), 1);
  // The failing first server ends up behind the second in the context's order.
  EXPECT_EQ(Ports(context), std::vector<uint16_t>({second.Port(), first.Port()}));
  EXPECT_FALSE(auth->HasSession(second.Port())) << "only auth type 1 stores sessions";
}

// Every test runs once in blocking mode and once in async mode, named by ModeName.
INSTANTIATE_TEST_SUITE_P(Directory, AuthSeamTest, testing::Values(Mode::kBlocking, Mode::kAsync),
                         [](const testing::TestParamInfo<Mode>& info) { return ModeName(info.param); });

}  // namespace
