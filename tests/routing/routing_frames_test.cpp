// What every starter and request puts on the wire, byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "kit/routing/routing_group_ops.h"
#include "kit/routing/routing_register_op.h"
#include "kit/routing/routing_requests.h"
#include "kit/socket_op_recv_msg.h"
#include "tests/routing/routing_test_util.h"

using namespace routingtest;
using peers::WireWriter;

namespace {

// One request under test: its name labels failures, start issues the request on the connection,
// and expected is the message body that Framed wraps before comparison.
struct FrameCase {
  const char* name;
  std::function<void(RoutingConnection*)> start;
  WireWriter expected;
};

// Wraps the op made with new in a SmartPtr, so this function's reference is dropped on return and
// the op lives on only through whatever else holds it.
template <typename Op>
void StartOp(Op* op) {
  SmartPtr<Op> keep(op);
  op->RunAsync();
}

// All cases are started back to back on one live connection, and the expected stream is their
// framed messages joined in start order, so the test also requires requests to go out in the order
// they were started.
TEST(RoutingFramesTest, EveryRequestIsSentByteForByte) {
  // Worked layouts: SetClientFlags(0xFFFF, 8, 0x80000001, 2) writes its third, fourth, first and
  // second arguments in that order. Both ban cases end with U8(1) then the last argument, whatever
  // the other arguments are. SendChatToOne writes recipient count 1 and then the id, while
  // SendChat with an empty list writes count 0 and no ids.
  const std::vector<FrameCase> cases = {
      {"ban", [](RoutingConnection* c) { c->BanClient(4, true, 600, u"rude", 9, nullptr); },
       Msg(3).S16(4).U8(1).U32(600).WStr2(u"rude").U8(1).S16(9)},
      {"server ban lifted", [](RoutingConnection* c) { c->BanClient(-1, false, 0, u"", -2, nullptr); },
       Msg(3).S16(-1).U8(0).U32(0).WStr2(u"").U8(1).S16(-2)},
      {"mute", [](RoutingConnection* c) { c->MuteClient(-1, true, 3600, u"", 12, nullptr); },
       Msg(46).S16(-1).U8(1).U32(3600).WStr2(u"").U8(1).S16(12)},
      {"moderator on", [](RoutingConnection* c) { c->BecomeModerator(true, nullptr); }, Msg(4).U8(1)},
      {"moderator off", [](RoutingConnection* c) { c->BecomeModerator(false, nullptr); }, Msg(4).U8(0)},
      {"leave", [](RoutingConnection* c) { c->LeaveGroup(0x1234, nullptr); }, Msg(43).S16(0x1234)},
      {"chat to group", [](RoutingConnection* c) { c->SendChatToOne(u"hi all", 0, 7, nullptr); },
       Msg(54).S16(0).WStr2(u"hi all").U16(1).S16(7)},
      {"chat to many with reply",
       [](RoutingConnection* c) { c->SendChat(u"x", kChatWantsReply | kChatPrivate, {1, 2, -3}, nullptr); },
       Msg(54).S16(5).WStr2(u"x").U16(3).S16(1).S16(2).S16(-3)},
      {"chat to nobody", [](RoutingConnection* c) { c->SendChat(u"\u00e9\u4e2d", kChatEmote, {}, nullptr); },
       Msg(54).S16(2).WStr2(u"\u00e9\u4e2d").U16(0)},
      {"client flags", [](RoutingConnection* c) { c->SetClientFlags(0xFFFF, 8, 0x80000001u, 2, nullptr); },
       Msg(60).U32(0x80000001u).U32(2).U32(0xFFFF).U32(8)},
      {"create group",
       [](RoutingConnection* c) {
         // The fields are set before StartOp because they are what the frame is written from. The
         // expected frame lists them as groupId, name, password, maxPlayers, join, then
         // kGroupFlagChatRoom as U32(2048) and a trailing U32(0) that no field here sets.
         auto* op = new RoutingCreateGroupOp(c);
         op->groupId = -1;
         op->name = u"room";
         op->password = u"pw";
         op->maxPlayers = 50;
         op->join = 1;
         op->groupFlags = kGroupFlagChatRoom;
         StartOp(op);
       },
       Msg(13).S16(-1).WStr2(u"room").WStr2(u"pw").S16(50).U8(1).U32(2048).U32(0)},
      {"group list", [](RoutingConnection* c) { StartOp(new RoutingGetGroupListOp(c, 255)); }, Msg(26).S16(255)},
      {"join",
       [](RoutingConnection* c) {
         // Nothing sets the second wide string, so it goes out empty. kJoinWantsMembers shows up
         // as U8(1), followed by U8(0).
         auto* op = new RoutingJoinGroupOp(c);
         op->groupId = 300;
         op->password = u"pw";
         op->options = kJoinWantsMembers;
         StartOp(op);
       },
       Msg(42).S16(300).WStr2(u"pw").WStr2(u"").U8(1).U8(0)},
      {"register", [](RoutingConnection* c) { StartOp(new RoutingRegisterClientOp(c, u"", u"", 0, 0, 5, 0)); },
       Msg(52).WStr2(u"").WStr2(u"").U32(0).U32(0).U32(5).U32(0)},
      {"register named",
       [](RoutingConnection* c) { StartOp(new RoutingRegisterClientOp(c, u"ann", u"b", 1, 2, 3, 4)); },
       Msg(52).WStr2(u"ann").WStr2(u"b").U32(1).U32(2).U32(3).U32(4)},
  };

  // The connection must be up before any request starts; on a closed or unconnected connection
  // requests end without sending, as the last test in this file shows.
  LiveConnection<RoutingConnection> live;
  ASSERT_TRUE(live.Connected());
  std::string expected;
  for (const FrameCase& c : cases) {
    c.start(live.connection);
    expected += Framed(c.expected);
  }
  // Waits for the whole concatenated stream at once. A size mismatch stops the test and dumps the
  // bytes in hex, because the slicing below would otherwise misalign.
  std::string got = live.WaitForBytes(expected.size());
  ASSERT_EQ(got.size(), expected.size()) << Hex(got);
  // Slicing by each case's own framed length lets a mismatch name the exact request instead of
  // failing on one huge hex string.
  size_t at = 0;
  for (const FrameCase& c : cases) {
    std::string frame = Framed(c.expected);
    EXPECT_EQ(Hex(got.substr(at, frame.size())), Hex(frame)) << c.name;
    at += frame.size();
  }
  // Every request awaits a reply except the two chat lines without the flag.
  EXPECT_EQ(live.connection->PendingCount(), cases.size() - 2);
}

// A 20000-character line cannot fit its frame. The request must end through its completion with
// QS_InvalidMessage, leave nothing pending and leave the connection usable for the next request.
TEST(RoutingFramesTest, ARequestTooLongForItsFrameEndsWithoutSending) {
  LiveConnection<RoutingConnection> live;
  ASSERT_TRUE(live.Connected());
  SmartPtr<sockettest::Recorder> recorder = new sockettest::Recorder();
  live.connection->SendChat(std::u16string(20000, u'a'), kChatWantsReply, {1}, recorder);
  ASSERT_TRUE(recorder->WaitFor(1));
  EXPECT_EQ(recorder->StatusAt(0), QS_InvalidMessage);
  EXPECT_EQ(live.connection->PendingCount(), 0u);
  live.connection->LeaveGroup(1, nullptr);
  // Being the first bytes on the wire shows the oversized line put nothing out before it.
  EXPECT_EQ(live.WaitForBytes(5), Framed(Msg(43).S16(1)));
}

}  // namespace

namespace {

// Lines without the reply flag never complete: once sent, nothing may keep
// them (LeakSanitizer checks the rest at exit).
TEST(RoutingFramesTest, LinesWithoutTheReplyFlagAreHeldByNothing) {
  // Five thousand lines without the reply flag, all sharing one recorder. PendingCount must stay
  // at zero after every single send, not only at the end.
  LiveConnection<RoutingConnection> live;
  ASSERT_TRUE(live.Connected());
  SmartPtr<sockettest::Recorder> never = new sockettest::Recorder();
  const size_t kLines = 5000;
  const std::string frame = Framed(Msg(54).S16(0).WStr2(u"line").U16(1).S16(1));
  for (size_t i = 0; i < kLines; ++i) {
    live.connection->SendChatToOne(u"line", 0, 1, never);
    EXPECT_EQ(live.connection->PendingCount(), 0u);
  }
  // All frames must arrive before the reference check, because the check is only meaningful once
  // every operation has been sent.
  EXPECT_EQ(live.WaitForBytes(frame.size() * kLines).size(), frame.size() * kLines);
  // The pump drops its last reference to an operation just after sending it.
  for (int i = 0; i < 5000 && never->RefCountForTest() != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A count of one means only the test's own pointer holds the recorder. A zero completion count
  // confirms that no line ever reported back.
  EXPECT_EQ(never->RefCountForTest(), 1);
  EXPECT_EQ(never->Count(), 0u);
}

}  // namespace

namespace {

// Repeat completion that feeds each successfully received message back into the connection. Any
// other status is ignored. The cast holds because the repeat op installed alongside it is a
// RecvMsgOp.
class ReceiveCompletion : public Completion {
 public:
  explicit ReceiveCompletion(RoutingConnection* connection) : connection_(connection) {}
  void Complete(SmartPtr<AsyncOp> op) override {
    if (op->GetStatus() == QS_Success) connection_->MessageReceived(static_cast<RecvMsgOp*>(op.get())->GetMsg());
  }

 private:
  // A plain pointer, so it takes no reference. The test's SmartPtr keeps the connection alive
  // until Dispose.
  RoutingConnection* connection_;
};

// A server that answers each request the moment it arrives: the reply must
// always find its request already pending.
TEST(RoutingFramesTest, AnImmediateReplyAlwaysFindsItsRequest) {
  KitCore core(true, true, false);
  // The peer answers every framed request it reads with a code-66 reply at once. It stops when a
  // read or a send fails, for example once the client disposes the connection.
  peers::TcpPeer peer([](peers::PeerConnection& connection) {
    std::string request;
    while (connection.ReadFramed(2, &request)) {
      if (!connection.Send(Framed(Msg(66).S16(0)))) return;
    }
  });
  SmartPtr<RoutingConnection> connection = new RoutingConnection();
  ASSERT_EQ(connection->Connect(sockettest::Loopback(peer.Port()), 10000), QS_Success);
  connection->SetRepeatCompletion(new ReceiveCompletion(connection));
  connection->SetRepeatOp(new RecvMsgOp(connection));
  SmartPtr<sockettest::Recorder> recorder = new sockettest::Recorder();
  const size_t kRequests = 300;
  // Three hundred LeaveGroup requests with ids 0 to 299 share one recorder. Each immediate reply
  // must match a request already pending, so every status is QS_Success and nothing stays pending.
  for (size_t i = 0; i < kRequests; ++i) connection->LeaveGroup(static_cast<int16_t>(i), recorder);
  EXPECT_TRUE(recorder->WaitFor(kRequests));
  for (size_t i = 0; i < recorder->Count(); ++i) EXPECT_EQ(recorder->StatusAt(i), QS_Success);
  EXPECT_EQ(connection->PendingCount(), 0u);
  connection->Dispose();
}

}  // namespace

namespace {

// A request started after the connection closed (before the game's thread
// dropped it) ends with 100002, sends nothing and reports no second close,
// whatever closed it.
TEST(RoutingFramesTest, ARequestOnAClosedConnectionEndsAtOnce) {
  KitCore core(true, true, false);
  // The reader keeps reading until the client closes, so any stray bytes would show up below. The
  // closer closes its side at once.
  peers::TcpPeer reader(peers::PeerScript().ReadToClose());
  peers::TcpPeer closer(peers::PeerScript().Close());
  SmartPtr<sockettest::Recorder> closed = new sockettest::Recorder();
  // closeReports is how many close completions the case must produce: one only when the peer
  // closed the connection.
  struct Case {
    const char* name;
    std::function<void(RoutingConnection*)> close;
    size_t closeReports;
  } cases[] = {
      {"never connected", [](RoutingConnection*) {}, 0},
      {"closed by the game",
       [&](RoutingConnection* c) {
         ASSERT_EQ(c->Connect(sockettest::Loopback(reader.Port()), 10000), QS_Success);
         c->Close();
       },
       0},
      {"closed by the peer",
       [&](RoutingConnection* c) {
         // The receive op is what notices the peer's close. Waiting for that close report makes
         // sure the request starts only after the close has happened.
         ASSERT_EQ(c->Connect(sockettest::Loopback(closer.Port()), 10000), QS_Success);
         c->SetRepeatOp(new RecvMsgOp(c));
         ASSERT_TRUE(closed->WaitFor(1));
       },
       1},
      // Without a login the connect fails at once; the request may start
      // before or after that failure is delivered.
      {"connecting without a login",
       [](RoutingConnection* c) { c->AuthConnect(sockettest::Loopback(1), 10000); }, 0},
  };
  // Each case gets a fresh connection, while the shared close recorder is cleared so its count
  // covers only this case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmartPtr<RoutingConnection> connection = new RoutingConnection();
    closed->Clear();
    connection->SetCloseCompletion(closed);
    c.close(connection);
    SmartPtr<sockettest::Recorder> recorder = new sockettest::Recorder();
    connection->LeaveGroup(1, recorder);
    ASSERT_TRUE(recorder->WaitFor(1));
    // QS_Killed is how a request on a closed connection ends, whether the connection was never
    // opened, closed locally, dropped by the peer or failed during connect.
    EXPECT_EQ(recorder->StatusAt(0), QS_Killed);
    EXPECT_EQ(connection->PendingCount(), 0u);
    // A second request ending shows that anything the first set off was delivered.
    connection->LeaveGroup(2, recorder);
    ASSERT_TRUE(recorder->WaitFor(2));
    // Counted only after the second request has ended, so any close report the first request could
    // have triggered has already been delivered.
    EXPECT_EQ(closed->Count(), c.closeReports);
    connection->Dispose();
  }
  // An empty result from the reader after all cases confirms that the closed-by-the-game case sent
  // nothing.
  EXPECT_EQ(reader.ReceivedBy(0), "") << "nothing went out after the close";
}

}  // namespace
