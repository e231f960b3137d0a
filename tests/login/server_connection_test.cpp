/*
 * Tests of ServerConnection against a scripted AuthServiceServer and a loopback AuthServer. The
 * Connection fixture refreshes the certificate, then builds a RecordingConnection whose connect
 * reports go to one shared OpRecorder. Each test scripts the service, connects asynchronously or
 * blocking, and waits on the recorders for pushed messages, keep-alives, status reports or the
 * close. Most tests check that each connect is reported exactly once and that the keep-alive runs
 * only while connected. HeldAuthContext and HeldPeerAuth stand in for the peer authentication so
 * that a connect can be cancelled while it is still starting.
 */
#include "kit/server_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kit/socket_op_close.h"
#include "kit/socket_ops.h"
#include "platform/event.h"
#include "tests/login/login_test_util.h"
#include "tests/login/recorders.h"
#include "tests/peers/auth_server.h"
#include "tests/peers/auth_service_server.h"
#include "tests/peers/tcp_peer.h"

namespace logintest {
namespace {

using peers::AuthServiceServer;
using peers::ServiceFault;
using peers::ServiceScript;

// Built field by field with the same WireWriter the peer writes with, so a received message
// compares byte for byte with the i-th push; Pushed(0) ends in the four bytes 0,0,0,0.
peers::Bytes Pushed(uint32_t i) {
  peers::WireWriter w;
  w.U8(5).U16(AuthServiceServer::kPushService).U16(1).U32(i);
  return w.Data();
}

class Connection : public LoginFixture {
 protected:
  // The certificate is refreshed before any connect, so a connect needs no refresh of its own; the
  // refused-connect test relies on this when it counts exactly one login.
  void SetUp() override {
    LoginFixture::SetUp();
    auth_.AddAccount(u"bob", u"pwd");
    context_ = NewContext({auth_.Port()});
    ASSERT_EQ(context_->RefreshCertificateBlocking(30000), QS_Success);
    connection_ = new RecordingConnection();
    connection_->SetLengthFieldSize(2);
    connection_->SetAuthContext(context_, 2);
    connection_->SetConnectCompletion(connected_);
  }
  // Dispose runs before the base TearDown, while the kit the connection uses is still up.
  void TearDown() override {
    connection_->Dispose();
    LoginFixture::TearDown();
  }

  // Returns at once; the outcome arrives later as an op in connected_.
  void Connect() { connection_->AuthConnect(Loopback(service_.Port()), 60000); }

  // Whatever the pump still holds of the connection goes with the
  // deliveries in flight.
  bool WaitUntilOnlyOursRemain(RefCount* object) {
    // Up to 3000 polls of 10 ms, about 30 seconds; a count of 1 means only the caller's pointer
    // still holds the object.
    for (int i = 0; i < 3000; ++i) {
      if (object->RefCountForTest() == 1) return true;
      platform::Sleep(10);
    }
    return false;
  }

  peers::AuthServer auth_;
  AuthServiceServer service_{2};
  SmartPtr<AuthContext> context_;
  SmartPtr<RecordingConnection> connection_;
  // Shared by every connect in a test: statuses pile up, so WaitFor(n) waits for the n-th report
  // overall, not the n-th of one connect.
  SmartPtr<OpRecorder> connected_ = new OpRecorder();
};

TEST_F(Connection, AuthenticatesAndHandsOverEveryPushedMessageDecrypted) {
  ServiceScript script;
  script.pushCount = 5;
  service_.SetScript(script);
  Connect();
  ASSERT_TRUE(connected_->WaitFor(1));
  EXPECT_EQ(connected_->Statuses(), std::vector<KitStatus>{QS_Success});
  ASSERT_TRUE(connection_->WaitForMessages(5));
  std::vector<peers::Bytes> messages = connection_->Messages();
  // Order matters: message i must be push i, so a drop or a swap fails at that index.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(messages[i], Pushed(i)) << i;
  EXPECT_TRUE(connection_->KeepAliveRunning());
  ASSERT_EQ(service_.Hellos().size(), 1u);
  EXPECT_TRUE(service_.Hellos()[0].auth2) << "a lasting connection shows the newer certificate";
}

TEST_F(Connection, SendsTheKeepAliveAtEveryInterval) {
  connection_->SetKeepAliveInterval(50);
  Connect();
  ASSERT_TRUE(connected_->WaitFor(1));
  ASSERT_EQ(connected_->Statuses(), std::vector<KitStatus>{QS_Success});
  // Three messages at a 50 ms interval show the keep-alive repeats, not just that it is sent once.
  ASSERT_TRUE(service_.WaitForPlainMessages(3, 60000));
  for (const peers::Bytes& message : service_.PlainMessages()) EXPECT_EQ(message, (peers::Bytes{3, 1, 7}));
  connection_->Close();
  EXPECT_FALSE(connection_->KeepAliveRunning());
  // A keep-alive sent just before the close may still be on its way to the
  // server: count once the server has read up to the close.
  ASSERT_TRUE(service_.WaitForEndedConnections(1, 60000));
  // 200 ms is four intervals: a keep-alive still running would raise the count.
  size_t sent = service_.PlainMessages().size();
  platform::Sleep(200);
  EXPECT_EQ(service_.PlainMessages().size(), sent) << "closing stops the keep-alive";
}

TEST_F(Connection, UnencryptedConnectionSendsThePlainKeepAlive) {
  // Replaces the 2 that SetUp passed; the keep-alive's plain form is still expected.
  connection_->SetAuthContext(context_, 3);
  connection_->SetKeepAliveInterval(50);
  Connect();
  ASSERT_TRUE(connected_->WaitFor(1));
  ASSERT_EQ(connected_->Statuses(), std::vector<KitStatus>{QS_Success});
  ASSERT_TRUE(service_.WaitForPlainMessages(1, 60000));
  EXPECT_EQ(service_.PlainMessages()[0], (peers::Bytes{3, 1, 7})) << "framed 05 00 03 01 07";
}

TEST_F(Connection, ConnectingAgainStartsWithoutTheOldSessionsEncryption) {
  connection_->SetKeepAliveInterval(50);
  // The second connect is made on the same object while the first session is up; WaitFor(connects)
  // counts both reports.
  for (size_t connects = 1; connects <= 2; ++connects) {
    Connect();
    ASSERT_TRUE(connected_->WaitFor(connects));
    ASSERT_EQ(connected_->Statuses().back(), QS_Success);
  }
  ASSERT_EQ(service_.Hellos().size(), 2u);
  size_t before = service_.PlainMessages().size();
  // One keep-alive past the count at the second hello must still be readable by the server as a
  // plain message.
  ASSERT_TRUE(service_.WaitForPlainMessages(before + 1, 60000)) << "the new session carries the keep-alive";
}

TEST_F(Connection, FailedAuthenticationClosesAndStartsNoKeepAlive) {
  ServiceScript script;
  script.fault = ServiceFault::kRogueCertificate;
  service_.SetScript(script);
  connection_->SetKeepAliveInterval(50);
  Connect();
  ASSERT_TRUE(connected_->WaitFor(1));
  EXPECT_EQ(connected_->Statuses(), std::vector<KitStatus>{QS_PeerAuthClient_Challenge1CertificateVerifyFailure});
  // The close may follow the report, so this polls for up to a minute before checking.
  for (int i = 0; i < 6000 && connection_->IsOpen(); ++i) platform::Sleep(10);
  EXPECT_FALSE(connection_->IsOpen());
  EXPECT_FALSE(connection_->KeepAliveRunning());
  // Four keep-alive intervals pass with nothing sent.
  platform::Sleep(200);
  EXPECT_TRUE(service_.PlainMessages().empty());
}

TEST_F(Connection, RefusedConnectIsReportedAndLeavesTheConnectionClosed) {
  connection_->AuthConnect(Loopback(peers::RefusedPort()), 60000);
  ASSERT_TRUE(connected_->WaitFor(1));
  KitStatus status = connected_->Statuses()[0];
  EXPECT_NE(status, QS_Success);
  EXPECT_NE(status, QS_Pending);
  EXPECT_FALSE(connection_->IsOpen());
  EXPECT_FALSE(connection_->KeepAliveRunning());
  EXPECT_EQ(auth_.Logins().size(), 1u) << "a valid certificate needs no refresh";
}

TEST_F(Connection, NewConnectCancelsTheOneUnderWay) {
  Connect();
  // The second call comes before the first can finish, so the first must end as QS_Killed and the
  // second succeed.
  Connect();
  ASSERT_TRUE(connected_->WaitFor(2));
  EXPECT_EQ(connected_->Statuses(), (std::vector<KitStatus>{QS_Killed, QS_Success}));
  EXPECT_NE(connected_->Op(0).get(), connected_->Op(1).get());
  // Gives a late second report of either op time to show up.
  platform::Sleep(100);
  EXPECT_EQ(connected_->Statuses().size(), 2u) << "each connect is reported once";
}

// A peer authentication that only connects; the first one holds its start
// until the test lets it go on, so a newer connect can cancel it right there.
class HeldPeerAuth : public ServerOp {
 public:
  // started and goOn are null for every instance but the first one HeldAuthContext makes, which
  // never waits.
  HeldPeerAuth(const SocketAddress& server, BlockingSocket* connection, platform::Event* started,
               platform::Event* goOn)
      : ServerOp(connection), server_(server), started_(started), goOn_(goOn) {}

 protected:
  // The held instance signals started, then blocks for up to a minute until goOn; only after that
  // does it queue the connect step.
  void Execute() override {
    if (started_) {
      started_->Set();
      goOn_->Wait(60000);
    }
    QueueStep(new ConnectOp(connection_, server_), GetConnectTimeout());
  }
  // Only the ConnectOp is tracked, so its status becomes this op's result.
  bool HandleTrackedOp(AsyncOp* op, int) override {
    Finish(op->GetStatus());
    return true;
  }

 private:
  SocketAddress server_;
  platform::Event* started_;
  platform::Event* goOn_;
};

class HeldAuthContext : public ServerAuthContext {
 public:
  // Stores and hands back no session, and returns no transform for one.
  SmartPtr<RefCount> TakeStoredSession(const SocketAddress&) override { return nullptr; }
  void KeepSession(const SocketAddress&, RefCount*) override {}
  MsgTransform* NewSessionTransform(RefCount*) override { return nullptr; }
  SmartPtr<ServerOp> NewPeerAuth(const SocketAddress& server, int, BlockingSocket* connection, bool) override {
    // Post-increment: only the call that sees 0 gets the events.
    bool first = made_++ == 0;
    return new HeldPeerAuth(server, connection, first ? &started : nullptr, first ? &goOn : nullptr);
  }
  SmartPtr<RefCount> PeerAuthSession(ServerOp*) override { return nullptr; }

  platform::Event started{true, false};
  platform::Event goOn{true, false};

 private:
  std::atomic<int> made_{0};
};

// The cancelled connect was still starting when the newer one came: what it
// queues then must not land on the socket the newer connect uses.
TEST(ConnectionCancel, ACancelledConnectStillStartingLeavesTheNewerOneAlone) {
  KitCore core(true, true, false);
  // The peer accepts and stays silent; HeldPeerAuth only connects, so nothing more is needed.
  peers::TcpPeer peer([](peers::PeerConnection& connection) { connection.StaySilent(); });
  SmartPtr<HeldAuthContext> context = new HeldAuthContext();
  SmartPtr<ServerConnection> connection = new ServerConnection();
  connection->SetAuthContext(context, 3);
  SmartPtr<OpRecorder> connected = new OpRecorder();
  connection->SetConnectCompletion(connected);
  connection->SetKeepAliveInterval(0);

  connection->AuthConnect(Loopback(peer.Port()), 60000);
  // Once the first authentication is held in Execute, the second AuthConnect cancels it; goOn then
  // lets the cancelled one queue its ConnectOp late.
  ASSERT_TRUE(context->started.Wait(60000));
  connection->AuthConnect(Loopback(peer.Port()), 60000);
  context->goOn.Set();
  ASSERT_TRUE(connected->WaitFor(2));
  EXPECT_EQ(connected->Statuses(), (std::vector<KitStatus>{QS_Killed, QS_Success}));
  // The newer connect's socket must be unaffected by the step the cancelled one queued.
  EXPECT_TRUE(connection->IsConnected());
  connection->Dispose();
  // Breaks the hold between the recorded ops and the recorder before both go out of scope.
  connected->Clear();
}

TEST_F(Connection, CloseWhileConnectingReportsTheCancelOnce) {
  ServiceScript script;
  script.fault = ServiceFault::kSilence;
  // A silent service keeps the connect from finishing before the Close right after it.
  service_.SetScript(script);
  Connect();
  connection_->Close();
  ASSERT_TRUE(connected_->WaitFor(1));
  EXPECT_EQ(connected_->Statuses(), std::vector<KitStatus>{QS_Killed});
  // After the report nothing is still marked as connecting.
  EXPECT_FALSE(connection_->IsConnecting());
  platform::Sleep(100);
  EXPECT_EQ(connected_->Statuses().size(), 1u);
}

TEST_F(Connection, PeerClosingEndsTheReceiveLoopAndTheKeepAlive) {
  SmartPtr<OpRecorder> closed = new OpRecorder();
  connection_->SetCloseCompletion(closed);
  Connect();
  ASSERT_TRUE(connected_->WaitFor(1));
  ASSERT_EQ(connected_->Statuses(), std::vector<KitStatus>{QS_Success});
  // Stopping the service closes the peer side; the close completion then gets a CloseOp with
  // QS_AsyncSocket_Shutdown.
  service_.Stop();
  ASSERT_TRUE(closed->WaitFor(1));
  EXPECT_EQ(closed->Statuses(), std::vector<KitStatus>{QS_AsyncSocket_Shutdown});
  EXPECT_NE(dynamic_cast<CloseOp*>(closed->Op(0).get()), nullptr);
  EXPECT_FALSE(connection_->KeepAliveRunning());
  closed->Clear();  // the op keeps its completion: recorder and op would hold each other
}

TEST_F(Connection, DisposeFromAnotherThreadWhileMessagesArriveIsClean) {
  ServiceScript script;
  script.pushCount = -1;
  service_.SetScript(script);
  for (int round = 0; round < 3; ++round) {
    SmartPtr<RecordingConnection> connection = new RecordingConnection();
    connection->SetLengthFieldSize(2);
    connection->SetAuthContext(context_, 2);
    SmartPtr<OpRecorder> connected = new OpRecorder();
    connection->SetConnectCompletion(connected);
    // A 5 ms interval keeps the keep-alive busy while the dispose runs.
    connection->SetKeepAliveInterval(5);
    connection->AuthConnect(Loopback(service_.Port()), 60000);
    ASSERT_TRUE(connected->WaitFor(1));
    ASSERT_EQ(connected->Statuses(), std::vector<KitStatus>{QS_Success});
    ASSERT_TRUE(connection->WaitForMessages(50));
    // Joined before any check, so every call the dispose made on that thread is done.
    std::thread other([&] { connection->Dispose(); });
    other.join();
    EXPECT_EQ(connected->Statuses().size(), 1u);
    connected->Clear();  // the finished authentication holds its connection
    // Deliveries still in flight may hold the connection for a moment after the dispose.
    EXPECT_TRUE(WaitUntilOnlyOursRemain(connection)) << "round " << round;
    std::vector<peers::Bytes> messages = connection->Messages();
    // Whatever arrived before the dispose is a prefix of the pushes, in order and without gaps.
    for (size_t i = 0; i < messages.size(); ++i) ASSERT_EQ(messages[i], Pushed(static_cast<uint32_t>(i)));
  }
}

// The blocking connect ends on the calling thread the way the asynchronous
// one ends on the pump: one report to the connect completion, then the
// receive loop and the keep-alive.
TEST_F(Connection, BlockingConnectReturnsTheStatusAndStartsTheReceiveLoop) {
  ServiceScript script;
  script.pushCount = 3;
  service_.SetScript(script);
  connection_->SetKeepAliveInterval(50);
  EXPECT_EQ(connection_->AuthConnectBlocking(Loopback(service_.Port()), -1), QS_Success);
  // No wait here: the report must be in the recorder before AuthConnectBlocking returns.
  EXPECT_EQ(connected_->Statuses(), std::vector<KitStatus>{QS_Success}) << "reported before it returns";
  EXPECT_FALSE(connection_->IsConnecting());
  ASSERT_TRUE(connection_->WaitForMessages(3));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(connection_->Messages()[i], Pushed(i)) << i;
  ASSERT_TRUE(service_.WaitForPlainMessages(1, 60000));
  EXPECT_EQ(service_.PlainMessages()[0], (peers::Bytes{3, 1, 7}));
}

TEST_F(Connection, BlockingConnectAgainStartsWithoutTheOldSessionsEncryption) {
  connection_->SetKeepAliveInterval(50);
  ASSERT_EQ(connection_->AuthConnectBlocking(Loopback(service_.Port()), -1), QS_Success);
  ASSERT_EQ(connection_->AuthConnectBlocking(Loopback(service_.Port()), -1), QS_Success);
  ASSERT_EQ(service_.Hellos().size(), 2u);
  size_t before = service_.PlainMessages().size();
  ASSERT_TRUE(service_.WaitForPlainMessages(before + 1, 60000)) << "the new session carries the keep-alive";
}

TEST_F(Connection, BlockingConnectFailuresAreReturnedAndReportedOnce) {
  struct Case {
    const char* name;
    bool withContext;
    uint16_t port;
  };
  // Each case clears the recorder first, so a status left by an earlier case cannot count.
  const Case cases[] = {
      {"refused", true, peers::RefusedPort()},
      {"no identity", false, service_.Port()},
  };
  for (const Case& c : cases) {
    connected_->Clear();
    // The context stays removed, which is harmless only because this is the last case.
    if (!c.withContext) connection_->SetAuthContext(nullptr, 2);
    KitStatus status = connection_->AuthConnectBlocking(Loopback(c.port), 60000);
    EXPECT_NE(status, QS_Success) << c.name;
    EXPECT_NE(status, QS_Pending) << c.name;
    if (!c.withContext) {
      EXPECT_EQ(status, QS_ServerReq_NeedAuthContext);
    }
    // The returned status and the one reported must be the same, and reported once.
    EXPECT_EQ(connected_->Statuses(), std::vector<KitStatus>{status}) << c.name;
    EXPECT_FALSE(connection_->IsOpen()) << c.name;
    EXPECT_FALSE(connection_->KeepAliveRunning()) << c.name;
  }
}

TEST_F(Connection, CloseFromAnotherThreadEndsABlockingConnect) {
  ServiceScript script;
  // A silent service keeps the blocking connect waiting until the Close.
  script.fault = ServiceFault::kSilence;
  service_.SetScript(script);
  // Whether the close meets the run or comes just before it, the connect
  // ends as cancelled.
  std::thread closer([&] {
    // Polls up to 6000 times at 5 ms for the connect to start, then waits 20 ms more so the close
    // may land inside it.
    for (int i = 0; i < 6000 && !connection_->IsConnecting(); ++i) platform::Sleep(5);
    platform::Sleep(20);
    connection_->Close();
  });
  KitStatus status = connection_->AuthConnectBlocking(Loopback(service_.Port()), 60000);
  closer.join();
  EXPECT_EQ(status, QS_Killed);
  EXPECT_EQ(connected_->Statuses(), std::vector<KitStatus>{QS_Killed});
  EXPECT_FALSE(connection_->IsConnecting());
  EXPECT_FALSE(connection_->KeepAliveRunning());
}

}  // namespace
}  // namespace logintest
