// The non-blocking socket against the loopback peer: connect outcomes,
// partial receives, peer close and reset, transforms.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "kit/async_socket.h"
#include "platform/tick.h"
#include "tests/peers/tcp_peer.h"
#include "tests/sockets/socket_test_util.h"

using namespace QAVAPI;
using sockettest::Loopback;

namespace {

class AsyncSocketTest : public ::testing::Test {
 protected:
  // SetUp and TearDown pair one library start-up with one cleanup per test. The ASSERT ends the
  // test at once if start-up fails.
  void SetUp() override { ASSERT_EQ(SocketStartup(), QS_Success); }
  void TearDown() override { SocketCleanup(); }

  // Connects and waits for the connect to finish.
  static KitStatus ConnectNow(AsyncSocket& socket, uint16_t port) {
    KitStatus status = socket.Connect(Loopback(port));
    // A non-blocking connect that is still in progress comes back as QS_TimedOut, so only that
    // case waits, for up to 10000 ms, for the final outcome. Success or refusal from Connect
    // itself is returned as is.
    if (status == QS_TimedOut) status = socket.WaitForConnect(10000);
    return status;
  }

  // A reset before the client saw its connect finish would fail the
  // connect instead; the peer resets once the client has sent a byte.
  static peers::PeerScript ResetAfterOneByte() { return peers::PeerScript().ReadExact(1).Reset(); }

  // Receives until the status is not "not yet", waiting for readiness.
  static KitStatus RecvSettled(AsyncSocket& socket, char* buffer, int size, int* got) {
    // Bounded at 1000 rounds, each waiting up to 10000 ms for readiness, so a socket that keeps
    // reporting "not yet" with no data cannot keep the test looping forever.
    for (int i = 0; i < 1000; ++i) {
      socket.WaitForRead(10000);
      *got = 0;
      KitStatus status = socket.Recv(buffer, size, got);
      // A partial receive shows as QS_TimedOut with bytes, so that also ends the loop. In
      // PartialReceiveThenPeerClose, 4 of 10 asked bytes arrive and the call returns QS_TimedOut
      // with got 4.
      if (status != QS_TimedOut || *got > 0) return status;
    }
    // After 1000 rounds with no data, this reports QS_TimedOut with got left at 0.
    return QS_TimedOut;
  }
};

TEST_F(AsyncSocketTest, ConnectToClosedPortIsRefused) {
  peers::ClosedPort closed;
  SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
  // The refusal may come straight from Connect or later from WaitForConnect, and ConnectNow
  // accepts either path.
  EXPECT_EQ(ConnectNow(*socket, closed.Port()), QS_WSAECONNREFUSED);
}

TEST_F(AsyncSocketTest, ConnectToInvalidAddressFailsWithoutConnecting) {
  SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
  // A default SocketAddress is rejected by Connect itself, before any wait is needed.
  EXPECT_EQ(socket->Connect(SocketAddress()), QS_WSAEADDRNOTAVAIL);
}

TEST_F(AsyncSocketTest, WaitsOnClosedSocketReturnAtOnce) {
  SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
  // The socket was never opened, so every wait must come back at once instead of blocking for
  // 10000 ms. Only the connect wait's status is checked.
  EXPECT_EQ(socket->WaitForConnect(10000), QS_AsyncSocket_InvalidSocket);
  socket->WaitForRead(10000);
  socket->WaitForWrite(10000);
  char byte;
  // A null count pointer is passed on purpose; the invalid-socket status must come back before any
  // count would be written.
  EXPECT_EQ(socket->Recv(&byte, 1, nullptr), QS_AsyncSocket_InvalidSocket);
  EXPECT_EQ(socket->Send(&byte, 1, nullptr), QS_AsyncSocket_InvalidSocket);
  EXPECT_EQ(socket->GetLocalPort(), 0);
}

TEST_F(AsyncSocketTest, PartialReceiveThenPeerClose) {
  peers::TcpPeer peer(peers::PeerScript().Send("abcd").ReadToClose());
  SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
  ASSERT_EQ(ConnectNow(*socket, peer.Port()), QS_Success);
  char buffer[10];
  int got = 0;
  // The peer keeps the connection open after its 4 bytes, so a 10-byte request settles as
  // QS_TimedOut with got 4, not as a shutdown.
  EXPECT_EQ(RecvSettled(*socket, buffer, 10, &got), QS_TimedOut);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "abcd");
  EXPECT_NE(socket->GetLocalPort(), 0);
  socket->Close();
  EXPECT_FALSE(socket->IsOpen());
  EXPECT_FALSE(socket->IsConnected());
  ASSERT_TRUE(peer.WaitForFinished(1));
  // The peer can only finish its ReadToClose script after the client's Close has reached it.
  EXPECT_TRUE(peer.ClientClosed(0));
}

TEST_F(AsyncSocketTest, PeerCloseGivesShutdown) {
  // The peer closes right after accepting. The orderly close must surface as
  // QS_AsyncSocket_Shutdown, not as a zero-byte success.
  peers::TcpPeer peer(peers::PeerScript().Close());
  SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
  ASSERT_EQ(ConnectNow(*socket, peer.Port()), QS_Success);
  char buffer[4];
  int got = 0;
  EXPECT_EQ(RecvSettled(*socket, buffer, 4, &got), QS_AsyncSocket_Shutdown);
}

TEST_F(AsyncSocketTest, PeerResetGivesConnReset) {
  peers::TcpPeer peer(ResetAfterOneByte());
  SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
  ASSERT_EQ(ConnectNow(*socket, peer.Port()), QS_Success);
  // This byte is what makes the peer reset. Waiting for the peer to finish ensures the reset was
  // sent before the receive begins.
  ASSERT_EQ(socket->Send("x", 1, nullptr), QS_Success);
  ASSERT_TRUE(peer.WaitForFinished(1));
  char buffer[4];
  int got = 0;
  EXPECT_EQ(RecvSettled(*socket, buffer, 4, &got), QS_WSAECONNRESET);
}

TEST_F(AsyncSocketTest, SendAfterPeerResetRaisesNoSignal) {
  // The default action of SIGPIPE would end this test program.
  ASSERT_NE(std::signal(SIGPIPE, SIG_DFL), SIG_ERR);
  peers::TcpPeer peer(ResetAfterOneByte());
  SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
  ASSERT_EQ(ConnectNow(*socket, peer.Port()), QS_Success);
  ASSERT_EQ(socket->Send("x", 1, nullptr), QS_Success);
  ASSERT_TRUE(peer.WaitForFinished(1));
  std::string block(4096, 'x');
  KitStatus status = QS_Success;
  // The reset reaches this socket in the kernel's own time: send until it has.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The loop keeps sending while sends succeed or would block, for at most 30 s. The first blocks
  // can still succeed because kernel buffers accept them before the reset arrives.
  while ((status == QS_Success || status == QS_TimedOut) && std::chrono::steady_clock::now() < end) {
    // The 100 ms write wait stops a full send buffer from turning the loop into a busy spin.
    socket->WaitForWrite(100);
    status = socket->Send(block.data(), static_cast<int>(block.size()), nullptr);
  }
  // A broken pipe must also come back as a reset. The platform layer maps both EPIPE and
  // ECONNRESET to 10054.
  EXPECT_EQ(status, QS_WSAECONNRESET);
}

TEST_F(AsyncSocketTest, SecondConnectClosesTheFirstConnection) {
  peers::TcpPeer peer(peers::PeerScript().ReadToClose());
  SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
  ASSERT_EQ(ConnectNow(*socket, peer.Port()), QS_Success);
  // The second connect must not start until the first connection has been accepted. Otherwise the
  // peer could not report that connection as closed by the client.
  ASSERT_TRUE(peer.WaitForAccepted(1));
  ASSERT_EQ(ConnectNow(*socket, peer.Port()), QS_Success);
  ASSERT_TRUE(peer.WaitForFinished(1));
  EXPECT_TRUE(peer.ClientClosed(0));
  EXPECT_TRUE(socket->IsConnected());
  // After reconnecting, the socket is connected again and its remote port is the peer's port.
  EXPECT_EQ(socket->GetRemoteAddress().GetPort(), peer.Port());
}

TEST_F(AsyncSocketTest, CloseEndsAWaitOfAnotherThread) {
  peers::TcpPeer peer(peers::PeerScript().StaySilent());
  SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
  ASSERT_EQ(ConnectNow(*socket, peer.Port()), QS_Success);
  platform::Thread closer;
  // A second thread closes the socket 50 ms in, while the main thread is blocked in WaitForRead.
  closer.Start([&] {
    platform::Sleep(50);
    socket->Close();
  });
  // Without the close this would wait the full minute.
  socket->WaitForRead(60000);
  // The join comes before the check, so Close has finished on the other thread when IsOpen is
  // read.
  closer.Join();
  EXPECT_FALSE(socket->IsOpen());
}

TEST_F(AsyncSocketTest, DatagramDisconnectKeepsTheSocketOpen) {
  SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kUDP);
  // Binding to port 0 gives the socket a system-chosen port. Connecting to that same port on
  // loopback makes each send come back to this socket.
  ASSERT_EQ(socket->Bind(0, true), QS_Success);
  uint16_t port = socket->GetLocalPort();
  ASSERT_NE(port, 0);
  ASSERT_EQ(socket->Connect(Loopback(port)), QS_Success);
  char byte = 'u';
  ASSERT_EQ(socket->Send(&byte, 1, nullptr), QS_Success);
  char back = 0;
  int got = 0;
  // A datagram arrives whole, so asking for 1 byte and getting 1 settles as QS_Success rather than
  // QS_TimedOut.
  ASSERT_EQ(RecvSettled(*socket, &back, 1, &got), QS_Success);
  EXPECT_EQ(back, 'u');
  socket->Disconnect();
  EXPECT_TRUE(socket->IsOpen());
  // No association any more: a plain send has no target.
  EXPECT_NE(socket->Send(&byte, 1, nullptr), QS_Success);
}

TEST_F(AsyncSocketTest, CreateSameGivesClosedSocketOfSameType) {
  SmartPtr<AsyncSocket> udp = new AsyncSocket(AsyncSocket::kUDP);
  SmartPtr<AsyncSocket> copy = udp->CreateSame();
  EXPECT_EQ(copy->GetType(), AsyncSocket::kUDP);
  EXPECT_FALSE(copy->IsOpen());
  // The copy takes the type from the original but none of its open state. Its length field size is
  // 4.
  EXPECT_EQ(copy->GetLengthFieldSize(), 4);
}

// Appends its tag to every message it sees; fails when told to.
class TagTransform : public MsgTransform {
 public:
  // seen is not owned; the vector it points to must outlive the transform.
  TagTransform(char tag, KitStatus fail, std::vector<char>* seen) : tag_(tag), fail_(fail), seen_(seen) {}
  KitStatus Outgoing(SmartPtr<ByteBuffer>& message) override { return Apply(message); }
  KitStatus Incoming(SmartPtr<ByteBuffer>& message) override { return Apply(message); }

 private:
  KitStatus Apply(SmartPtr<ByteBuffer>& message) {
    // The tag is recorded before the failure check, so a failing transform still shows up in seen.
    seen_->push_back(tag_);
    if (fail_ != QS_Success) return fail_;
    // The caller's buffer pointer is replaced by a new buffer holding the old text plus the tag.
    message = sockettest::Bytes(sockettest::Text(message) + tag_);
    return QS_Success;
  }
  char tag_;
  KitStatus fail_;
  std::vector<char>* seen_;
};

// Outgoing transforms run in the order they were added (A, then B). Incoming ones run in reverse
// (B, then A). When A fails outgoing, B never runs and the message stays "m". When A fails
// incoming, B has already run, so the message keeps B's "mB" and the status is A's failure.
TEST_F(AsyncSocketTest, TransformsRunInOrderAndAFailureStopsTheRest) {
  struct Case {
    KitStatus failA;
    bool outgoing;
    KitStatus status;
    std::string message;
    std::string seen;
  } cases[] = {
      {QS_Success, true, QS_Success, "mAB", "AB"},
      {QS_Success, false, QS_Success, "mBA", "BA"},
      {QS_InvalidMessage, true, QS_InvalidMessage, "m", "A"},
      {QS_InvalidMessage, false, QS_InvalidMessage, "mB", "BA"},
  };
  for (const Case& c : cases) {
    std::vector<char> seen;
    SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
    socket->AddTransform(new TagTransform('A', c.failA, &seen));
    socket->AddTransform(new TagTransform('B', QS_Success, &seen));
    SmartPtr<ByteBuffer> message = sockettest::Bytes("m");
    KitStatus status = c.outgoing ? socket->ApplyOutgoingTransforms(message) : socket->ApplyIncomingTransforms(message);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(sockettest::Text(message), c.message);
    EXPECT_EQ(std::string(seen.begin(), seen.end()), c.seen);
  }
}

}  // namespace
