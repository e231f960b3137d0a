// Blocking sockets: each call runs its operation on the caller's thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kit/blocking_socket.h"
#include "kit/kit_core.h"
#include "tests/peers/tcp_peer.h"
#include "tests/sockets/socket_test_util.h"

using namespace QAVAPI;
using sockettest::Bytes;
using sockettest::Loopback;
using sockettest::Text;

namespace {

class BlockingSocketTest : public ::testing::Test {
 protected:
  // A KitCore stays alive for each test's whole run, built with the flags as given.
  KitCore core_{true, true, false};
};

TEST_F(BlockingSocketTest, ConnectSendAndReceiveOnTheCallersThread) {
  peers::TcpPeer peer([](peers::PeerConnection& connection) {
    std::string request;
    if (!connection.ReadFramed(4, &request)) return;
    // The framed reply and the CR-LF line go out in one send. The client must split a single
    // stream into a length-framed message followed by a line.
    connection.Send(peers::Frame("reply to " + request, 4) + "HTTP/1.1 200 OK\r\n");
    connection.ReadToClose(nullptr);
  });
  SmartPtr<BlockingSocket> socket = new BlockingSocket(AsyncSocket::kTCP);
  ASSERT_EQ(socket->Connect(Loopback(peer.Port()), 10000), QS_Success);
  ASSERT_EQ(socket->SendMsg(Bytes(peers::Frame("ping", 4)), 10000), QS_Success);
  SmartPtr<ByteBuffer> reply;
  ASSERT_EQ(socket->RecvMsg(reply, 10000), QS_Success);
  EXPECT_EQ(Text(reply), "reply to ping");
  SmartPtr<ByteBuffer> line;
  ASSERT_EQ(socket->RecvCRMsg(line, 10000), QS_Success);
  // The line is cut at CR LF and comes back with a zero byte where the terminator was: 15
  // characters become 16 bytes.
  EXPECT_EQ(Text(line), std::string("HTTP/1.1 200 OK\0", 16));
  // SendBytes adds no length field, so the peer's log is the framed "ping" followed by plain
  // "bye".
  ASSERT_EQ(socket->SendBytes(Bytes("bye"), 10000), QS_Success);
  // Disposing closes the connection, which ends the peer's ReadToClose so it can finish.
  socket->Dispose();
  ASSERT_TRUE(peer.WaitForFinished(1));
  EXPECT_EQ(peer.ReceivedBy(0), peers::Frame("ping", 4) + "bye");
}

TEST_F(BlockingSocketTest, FailuresLeaveTheOutParameterAlone) {
  // The peer sends only a 4-byte little-endian length field holding 3, then closes. Both receive
  // calls below must fail without touching out.
  peers::TcpPeer peer(peers::PeerScript().Send(peers::LittleEndian(3, 4)).Close());
  SmartPtr<BlockingSocket> socket = new BlockingSocket(AsyncSocket::kTCP);
  ASSERT_EQ(socket->Connect(Loopback(peer.Port()), 10000), QS_Success);
  SmartPtr<ByteBuffer> kept = Bytes("kept");
  SmartPtr<ByteBuffer> out = kept;
  EXPECT_EQ(socket->RecvMsg(out, 10000), QS_RecvMsg_InvalidMessageLength);
  EXPECT_EQ(out.get(), kept.get());
  // The connection is already closed by now, so the line read ends in shutdown.
  EXPECT_EQ(socket->RecvCRMsg(out, 10000), QS_AsyncSocket_Shutdown);
  EXPECT_EQ(out.get(), kept.get());
  socket->Dispose();
}

TEST_F(BlockingSocketTest, ConnectToClosedPortIsRefused) {
  peers::ClosedPort closed;
  SmartPtr<BlockingSocket> socket = new BlockingSocket(AsyncSocket::kTCP);
  EXPECT_EQ(socket->Connect(Loopback(closed.Port()), 10000), QS_WSAECONNREFUSED);
}

TEST_F(BlockingSocketTest, ReceiveFromASilentPeerTimesOut) {
  peers::TcpPeer peer(peers::PeerScript().StaySilent());
  SmartPtr<BlockingSocket> socket = new BlockingSocket(AsyncSocket::kTCP);
  ASSERT_EQ(socket->Connect(Loopback(peer.Port()), 10000), QS_Success);
  SmartPtr<ByteBuffer> out;
  // Asked to wait only 100 ms on a peer that never sends, RecvMsg leaves out null.
  EXPECT_EQ(socket->RecvMsg(out, 100), QS_TimedOut);
  EXPECT_EQ(out.get(), nullptr);
  socket->Dispose();
}

TEST_F(BlockingSocketTest, SendToAPeerThatNeverReadsTimesOut) {
  peers::TcpPeer peer(peers::PeerScript().StaySilent(), 4096);
  SmartPtr<BlockingSocket> socket = new BlockingSocket(AsyncSocket::kTCP);
  ASSERT_EQ(socket->Connect(Loopback(peer.Port()), 10000), QS_Success);
  // Far more than the socket buffers of both ends hold.
  std::string big(16 * 1024 * 1024, 'b');
  // With only 300 ms allowed, the send gives up once both buffers are full and the peer never
  // drains them.
  EXPECT_EQ(socket->SendBytes(Bytes(big), 300), QS_TimedOut);
  socket->Dispose();
}

TEST_F(BlockingSocketTest, CreateSameGivesABlockingSocket) {
  SmartPtr<BlockingSocket> socket = new BlockingSocket(AsyncSocket::kTCP);
  SmartPtr<AsyncSocket> copy = socket->CreateSame();
  // The dynamic_cast proves CreateSame keeps the BlockingSocket subclass and does not fall back to
  // a plain AsyncSocket.
  EXPECT_NE(dynamic_cast<BlockingSocket*>(copy.get()), nullptr);
  EXPECT_EQ(copy->GetType(), AsyncSocket::kTCP);
  EXPECT_FALSE(copy->IsOpen());
}

}  // namespace
