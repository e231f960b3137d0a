// Queued sockets: order of the queue, failures that close the socket, the
// repeating receive, Close and Dispose, and the owner's completion racing
// a close from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "kit/kit_core.h"
#include "kit/queue_socket.h"
#include "kit/socket_ops.h"
#include "tests/peers/tcp_peer.h"
#include "tests/sockets/socket_test_util.h"

using namespace QAVAPI;
using sockettest::Recorder;
using sockettest::Text;

namespace {

// Calls a function with each op it completes.
class CallbackCompletion : public Completion {
 public:
  // Complete converts the SmartPtr to a raw AsyncOp pointer for the callback, so the op is only
  // guaranteed to be alive while the callback runs. A callback that keeps the op must take its own
  // reference.
  explicit CallbackCompletion(std::function<void(AsyncOp*)> callback) : callback_(std::move(callback)) {}
  void Complete(SmartPtr<AsyncOp> op) override { callback_(op); }

 private:
  std::function<void(AsyncOp*)> callback_;
};

// A queue socket whose lock the test can hold, to queue several ops at
// once or to stop the pump inside a delivery.
class HeldQueueSocket : public QueueSocket {
 public:
  HeldQueueSocket() : QueueSocket(kTCP) {}
  // Returns the CriticalSection the socket itself locks. A ScopedLock on it from the test keeps
  // the pump out of the socket's state for as long as the lock is held.
  CriticalSection& HeldLock() { return Lock(); }
};

// The bool parameter becomes the third argument of KitCore. KindName names the two runs "Simple"
// (false) and "Ex" (true).
class QueueSocketTest : public ::testing::TestWithParam<bool> {
 protected:
  // Each test gets a fresh KitCore, and TearDown destroys it, so no pump or socket state carries
  // over from one parameter's run to the next.
  void SetUp() override { core_ = std::make_unique<KitCore>(true, true, GetParam()); }
  void TearDown() override { core_.reset(); }

  // Runs the connect on the calling thread with a 10000 limit. The ASSERT inside this void helper
  // only returns from the helper; the test goes on after a failed connect.
  static void ConnectBlocking(QueueSocket* socket, uint16_t port) {
    SmartPtr<ConnectOp> connect = new ConnectOp(socket, sockettest::Loopback(port));
    ASSERT_EQ(connect->Run(kModeBlock, 10000), QS_Success);
  }

  std::unique_ptr<KitCore> core_;
};

std::string KindName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Ex" : "Simple"; }

TEST_P(QueueSocketTest, QueuedOpsRunInOrderAndTheNextStartsBeforeTheCompletion) {
  // The peer reads the three bytes "abc", answers "xyz" and then stays silent. The 3-byte receive
  // therefore ends by its count, not by the peer closing.
  peers::TcpPeer peer(peers::PeerScript().ReadExact(3).Send("xyz").StaySilent());
  SmartPtr<HeldQueueSocket> socket = new HeldQueueSocket();
  // All three ops are built without a socket. QueueOp attaches each one to the socket, as the
  // check on ops[1]->GetSocket() confirms.
  SmartPtr<SocketOp> ops[3] = {new ConnectOp(nullptr, sockettest::Loopback(peer.Port())),
                               new SendBytesOp(nullptr, sockettest::Bytes("abc")), new RecvBytesOp(3, nullptr)};
  SmartPtr<Recorder> recorder = new Recorder();
  std::vector<bool> nextAlreadyRunning;
  for (int i = 0; i < 3; ++i) {
    // i is captured by value so each completion knows its own position. ops, socket and the result
    // vector are captured by reference.
    ops[i]->SetCompletion(new CallbackCompletion([&, i](AsyncOp* op) {
      SmartPtr<SocketOp> running = socket->GetRunningOp();
      // This is true only when the socket's running op is already ops[i + 1] and that op is still
      // pending, meaning the pump started the next op before delivering this one. For i == 2 there
      // is no next op, and i < 2 forces false.
      nextAlreadyRunning.push_back(i < 2 && running.get() == ops[i + 1].get() &&
                                   ops[i + 1]->GetStatus() == QS_Pending);
      recorder->Complete(op);
    }));
  }
  {
    // Holding the socket's lock while queueing keeps the pump from starting, and possibly
    // finishing, the connect before the send and receive are queued behind it.
    ScopedLock all(socket->HeldLock());
    for (auto& op : ops) socket->QueueOp(op, 10000);
  }
  ASSERT_TRUE(recorder->WaitFor(3));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recorder->At(i).op.get(), ops[i].get());
    EXPECT_EQ(recorder->StatusAt(i), QS_Success);
  }
  // The expected vector {true, true, false} traces as follows: the send runs while the connect is
  // delivered, and the receive runs while the send is delivered. Nothing follows the receive.
  EXPECT_EQ(nextAlreadyRunning, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(Text(static_cast<RecvBytesOp*>(ops[2].get())->GetBytes()), "xyz");
  EXPECT_EQ(ops[1]->GetSocket().get(), socket.get());
  socket->Dispose();
}

// The peer sends only "abc" and closes, so the 10-byte receive fails. That failure closes the
// socket and kills the send still queued behind it.
TEST_P(QueueSocketTest, FailingOpKillsTheRestAndTellsTheCloseCompletion) {
  peers::TcpPeer peer(peers::PeerScript().Send("abc").Close());
  SmartPtr<HeldQueueSocket> socket = new HeldQueueSocket();
  SmartPtr<Recorder> owner = new Recorder();
  SmartPtr<Recorder> closed = new Recorder();
  // None of the three ops has a completion of its own, so each result reaches owner through the
  // socket's default completion.
  socket->SetDefaultCompletion(owner);
  socket->SetCloseCompletion(closed);
  SmartPtr<SocketOp> connect = new ConnectOp(nullptr, sockettest::Loopback(peer.Port()));
  SmartPtr<SocketOp> recv = new RecvBytesOp(10, nullptr);
  SmartPtr<SocketOp> send = new SendBytesOp(nullptr, sockettest::Bytes("never"));
  {
    ScopedLock all(socket->HeldLock());
    socket->QueueOp(connect, -1);
    socket->QueueOp(recv, -1);
    socket->QueueOp(send, -1);
  }
  // Three owner deliveries (connect, failed receive, killed send) and one close delivery are
  // expected.
  ASSERT_TRUE(owner->WaitFor(3));
  ASSERT_TRUE(closed->WaitFor(1));
  EXPECT_EQ(owner->At(0).op.get(), connect.get());
  EXPECT_EQ(owner->StatusAt(0), QS_Success);
  EXPECT_EQ(owner->At(1).op.get(), recv.get());
  EXPECT_EQ(owner->StatusAt(1), QS_AsyncSocket_Shutdown);
  EXPECT_EQ(owner->At(2).op.get(), send.get());
  EXPECT_EQ(owner->StatusAt(2), QS_Killed);
  // The close completion is handed a CloseOp bound to this socket, carrying the status of the
  // failure that closed it.
  auto* closeOp = dynamic_cast<CloseOp*>(closed->At(0).op.get());
  ASSERT_NE(closeOp, nullptr);
  EXPECT_EQ(closed->StatusAt(0), QS_AsyncSocket_Shutdown);
  EXPECT_EQ(closeOp->GetSocket().get(), socket.get());
  EXPECT_FALSE(socket->IsOpen());
  // After the 50 ms pause, the counts are checked again so that a late duplicate delivery to
  // either recorder would show.
  platform::Sleep(50);
  EXPECT_EQ(closed->Count(), 1u);
  EXPECT_EQ(owner->Count(), 3u);
  socket->Dispose();
}

// Three frames with 2-byte length prefixes arrive, the middle one through SendDribble, and then
// the peer closes.
TEST_P(QueueSocketTest, RepeatingReceiveDeliversEveryMessageThenTheClose) {
  peers::TcpPeer peer(
      peers::PeerScript().Send(peers::Frame("one", 2)).SendDribble(peers::Frame("two", 2), 2).Send(peers::Frame("three", 2)).Close());
  SmartPtr<QueueSocket> socket = new QueueSocket(AsyncSocket::kTCP);
  // This must match the prefix width given to peers::Frame, or the prefixes would be read with the
  // wrong size.
  socket->SetLengthFieldSize(2);
  ConnectBlocking(socket, peer.Port());
  SmartPtr<Recorder> repeated = new Recorder();
  SmartPtr<Recorder> closed = new Recorder();
  socket->SetRepeatCompletion(repeated);
  socket->SetCloseCompletion(closed);
  // RecvMsgOp gives a fresh copy from Clone, which lets the socket run it again after every
  // message. The op has no socket of its own; the socket supplies it.
  socket->SetRepeatOp(new RecvMsgOp(nullptr));
  // Four deliveries are expected: the three messages, then the receive that meets the peer's
  // close.
  ASSERT_TRUE(repeated->WaitFor(4));
  ASSERT_TRUE(closed->WaitFor(1));
  const char* expected[] = {"one", "two", "three"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(repeated->StatusAt(i), QS_Success);
    EXPECT_EQ(Text(static_cast<RecvMsgOp*>(repeated->At(i).op.get())->GetMsg()), expected[i]);
  }
  EXPECT_EQ(repeated->StatusAt(3), QS_AsyncSocket_Shutdown);
  EXPECT_EQ(closed->StatusAt(0), QS_AsyncSocket_Shutdown);
  EXPECT_NE(dynamic_cast<CloseOp*>(closed->At(0).op.get()), nullptr);
  // Once the repeating receive fails, the socket no longer holds a repeat op.
  EXPECT_FALSE(socket->GetRepeatOp());
  socket->Dispose();
}

// A send set as the repeat op is delivered once and then cleared. A successful send leaves the
// socket open.
TEST_P(QueueSocketTest, RepeatOpWithoutCloneRunsOnce) {
  peers::TcpPeer peer(peers::PeerScript().ReadToClose());
  SmartPtr<QueueSocket> socket = new QueueSocket(AsyncSocket::kTCP);
  ConnectBlocking(socket, peer.Port());
  SmartPtr<Recorder> repeated = new Recorder();
  socket->SetRepeatCompletion(repeated);
  socket->SetRepeatOp(new SendBytesOp(nullptr, sockettest::Bytes("once")));
  ASSERT_TRUE(repeated->WaitFor(1));
  EXPECT_EQ(repeated->StatusAt(0), QS_Success);
  EXPECT_FALSE(socket->GetRepeatOp());
  EXPECT_TRUE(socket->IsOpen());
  socket->Dispose();
  // Dispose ends the connection, which lets the peer's read-until-close finish. ReceivedBy(0) is
  // what the peer's first connection received.
  ASSERT_TRUE(peer.WaitForFinished(1));
  EXPECT_EQ(peer.ReceivedBy(0), "once");
  EXPECT_EQ(repeated->Count(), 1u);
}

// An explicit Close kills the running, queued and repeating ops, but it does not call the close
// completion. Compare the failure-driven close above, which does.
TEST_P(QueueSocketTest, CloseKillsEverythingWithoutTheCloseCompletion) {
  peers::TcpPeer peer(peers::PeerScript().StaySilent());
  SmartPtr<QueueSocket> socket = new QueueSocket(AsyncSocket::kTCP);
  ConnectBlocking(socket, peer.Port());
  SmartPtr<Recorder> owner = new Recorder();
  SmartPtr<Recorder> repeated = new Recorder();
  SmartPtr<Recorder> closed = new Recorder();
  socket->SetCloseCompletion(closed);
  socket->SetRepeatCompletion(repeated);
  socket->SetRepeatOp(new RecvMsgOp(nullptr));
  SmartPtr<SocketOp> running = new RecvBytesOp(5, nullptr);
  SmartPtr<SocketOp> queued = new RecvBytesOp(5, nullptr);
  running->SetCompletion(owner);
  queued->SetCompletion(owner);
  socket->QueueOp(running, -1);
  socket->QueueOp(queued, -1);
  // The loop polls for up to about 60 s, until the first receive is actually registered on the
  // socket. Close then meets an op that is waiting for data, not one still sitting in the queue.
  for (int i = 0; i < 60000 && !running->IsRegistered(); ++i) platform::Sleep(1);
  socket->Close();
  ASSERT_TRUE(owner->WaitFor(2));
  ASSERT_TRUE(repeated->WaitFor(1));
  EXPECT_EQ(owner->StatusAt(0), QS_Killed);
  EXPECT_EQ(owner->StatusAt(1), QS_Killed);
  EXPECT_EQ(repeated->StatusAt(0), QS_Killed);
  platform::Sleep(50);
  // The close completion stays silent even after the pause, because this close came from the
  // caller and not from a failing op.
  EXPECT_EQ(closed->Count(), 0u);
  EXPECT_EQ(owner->Count(), 2u);
  // After Close, no op is running and the queue is empty.
  EXPECT_FALSE(socket->GetRunningOp());
  EXPECT_EQ(socket->QueuedCount(), 0u);
  socket->Dispose();
}

TEST_P(QueueSocketTest, DisposeDuringARunningOpStillTellsItsCompletion) {
  peers::TcpPeer peer(peers::PeerScript().StaySilent());
  SmartPtr<QueueSocket> socket = new QueueSocket(AsyncSocket::kTCP);
  ConnectBlocking(socket, peer.Port());
  SmartPtr<Recorder> owner = new Recorder();
  SmartPtr<Recorder> closed = new Recorder();
  socket->SetCloseCompletion(closed);
  {
    SmartPtr<SocketOp> op = new RecvMsgOp(nullptr);
    op->SetCompletion(owner);
    socket->QueueOp(op, -1);
    for (int i = 0; i < 60000 && !op->IsRegistered(); ++i) platform::Sleep(1);
    // The op must be registered, that is waiting on the socket, before Dispose, so the test covers
    // a running op and not a queued one.
    ASSERT_TRUE(op->IsRegistered());
  }
  socket->Dispose();
  ASSERT_TRUE(owner->WaitFor(1));
  // Dispose still delivers QS_Killed to the op's own completion, exactly once, and the close
  // completion is never called.
  EXPECT_EQ(owner->StatusAt(0), QS_Killed);
  platform::Sleep(50);
  EXPECT_EQ(owner->Count(), 1u);
  EXPECT_EQ(closed->Count(), 0u);
}

// One recorder serves as default, repeat and close completion here. The test checks that, once
// everything is delivered and released, the test's pointer is the socket's only reference.
TEST_P(QueueSocketTest, NothingHoldsTheSocketAfterDispose) {
  peers::TcpPeer peer(peers::PeerScript().Send(peers::Frame("m", 4)).StaySilent());
  SmartPtr<QueueSocket> socket = new QueueSocket(AsyncSocket::kTCP);
  SmartPtr<Recorder> owner = new Recorder();
  {
    socket->SetDefaultCompletion(owner);
    socket->SetRepeatCompletion(owner);
    socket->SetCloseCompletion(owner);
    socket->QueueOp(new ConnectOp(nullptr, sockettest::Loopback(peer.Port())), 10000);
    socket->QueueOp(new RecvBytesOp(100, nullptr), -1);
    socket->QueueOp(new SendBytesOp(nullptr, sockettest::Bytes("x")), -1);
    socket->SetRepeatOp(new RecvMsgOp(nullptr));
    // The first delivery (the connect's) must have arrived before Dispose, so the socket is
    // disposed while connected and busy.
    ASSERT_TRUE(owner->WaitFor(1));
    socket->Dispose();
    // This waits for four deliveries in all: the connect's and those that Dispose caused for the
    // ops it ended.
    ASSERT_TRUE(owner->WaitFor(4));
  }
  // The recorder holds the ops it saw and they hold it: let them go.
  owner->Clear();
  owner = nullptr;
  // Give the pump time to drop the last completion it delivered.
  for (int i = 0; i < 60000 && socket->RefCountForTest() != 1; ++i) platform::Sleep(1);
  EXPECT_EQ(socket->RefCountForTest(), 1);
}

// The hand-over of a queued op's own completion, in both orders of a close
// and the delivery.
TEST(SocketOpCompletionTest, HandBackBeforeOrDuringDelivery) {
  // owner stands for the op's own completion, and socketSide for the completion a socket puts in
  // its place while the op is queued.
  SmartPtr<Recorder> owner = new Recorder();
  SmartPtr<Recorder> socketSide = new Recorder();
  {
    // Closed after the op finished, before its delivery: the op's own
    // completion is delivered.
    SmartPtr<SocketOp> op = new CloseOp(nullptr);
    op->SetCompletion(owner);
    // DivertCompletion puts socketSide in place of owner and keeps owner saved for a later restore
    // or hand-back.
    op->DivertCompletion(socketSide);
    op->SetMode(kModeBlock);
    op->Finish(QS_Success);
    // The own completion is restored after the op finished but before anything was delivered.
    // KillIfRunning then leaves the finished op's QS_Success as it is, and nothing stays saved.
    op->RestoreOwnCompletion();
    op->KillIfRunning();
    EXPECT_EQ(op->GetCompletion().get(), owner.get());
    EXPECT_FALSE(op->TakeSavedCompletion());
    // The delivery goes to owner with the op's own status; socketSide never sees it.
    op->DeliverCompletion();
    EXPECT_EQ(owner->StatusAt(0), QS_Success);
    EXPECT_EQ(socketSide->Count(), 0u);
    owner->Clear();
  }
  {
    // Closed while the socket's completion runs: the own one stays saved.
    SmartPtr<SocketOp> op = new CloseOp(nullptr);
    op->SetCompletion(owner);
    bool checked = false;
    // This diverted completion runs on the test's thread during Run, standing in for a socket
    // completion that is interrupted by a close.
    op->DivertCompletion(new CallbackCompletion([&](AsyncOp* delivered) {
      auto* sop = static_cast<SocketOp*>(delivered);
      sop->RestoreOwnCompletion();
      sop->KillIfRunning();
      // With no socket, the CloseOp fails with QS_SocketOp_InvalidSocket. The kill does not change
      // the status of an op that has already finished.
      EXPECT_EQ(sop->GetStatus(), QS_SocketOp_InvalidSocket);
      SmartPtr<Completion> handedBack;
      // During a delivery, restoring does not deliver the own completion again. Instead it is
      // handed back, and TakeHandedBack yields owner.
      EXPECT_TRUE(sop->TakeHandedBack(&handedBack));
      EXPECT_EQ(handedBack.get(), owner.get());
      checked = true;
    }));
    op->Run(kModeBlock, 1000);
    EXPECT_TRUE(checked);
    SmartPtr<Completion> handedBack;
    // The hand-back can be taken only once. owner is never called by the op itself, so whoever
    // takes the hand-back is responsible for delivering it.
    EXPECT_FALSE(op->TakeHandedBack(&handedBack));
    EXPECT_EQ(owner->Count(), 0u);
  }
}

// This test runs once with Close followed by an immediate reconnect, and once with Dispose. Both
// runs check that an op that finished just before the close reaches its owner exactly once.
TEST_P(QueueSocketTest, CloseDuringTheDeliveryStillCallsTheOwnerOnce) {
  for (bool dispose : {false, true}) {
    SCOPED_TRACE(dispose ? "Dispose" : "Close");
    peers::Gate reply;
    std::atomic<int> connections{0};
    peers::TcpPeer peer([&](peers::PeerConnection& connection) {
      // Only the first connection waits for the reply gate and then sends the frame. The
      // reconnect's connection just reads until close.
      if (connections++ == 0 && reply.Wait()) connection.Send(peers::Frame("r", 4));
      connection.ReadToClose(nullptr, 5000);
    });
    SmartPtr<HeldQueueSocket> socket = new HeldQueueSocket();
    ConnectBlocking(socket, peer.Port());
    SmartPtr<Recorder> owner = new Recorder();
    SmartPtr<Recorder> closed = new Recorder();
    SmartPtr<Recorder> reconnected = new Recorder();
    socket->SetCloseCompletion(closed);
    SmartPtr<SocketOp> reconnect = new ConnectOp(nullptr, sockettest::Loopback(peer.Port()));
    reconnect->SetCompletion(reconnected);
    SmartPtr<SocketOp> op = new RecvMsgOp(nullptr);
    op->SetCompletion(owner);
    socket->QueueOp(op, -1);
    // Keep the pump busy while the op finishes, so its delivery waits.
    peers::Gate pumpBusy;
    peers::Gate release;
    // This CloseOp has no socket and runs asynchronously. Its completion occupies the pump until
    // release opens, so the receive's delivery has to wait behind it.
    SmartPtr<SocketOp> blocker = new CloseOp(nullptr);
    blocker->SetCompletion(new CallbackCompletion([&](AsyncOp*) {
      pumpBusy.Open();
      release.Wait();
    }));
    blocker->RunAsync();
    ASSERT_TRUE(pumpBusy.Wait());
    // The peer sends only after the pump is known to be busy, so the receive finishes while its
    // delivery cannot yet run.
    reply.Open();
    // The loop polls for up to about 10 s until the receive leaves QS_Pending.
    for (int i = 0; i < 10000 && op->GetStatus() == QS_Pending; ++i) platform::Sleep(1);
    ASSERT_EQ(op->GetStatus(), QS_Success);
    {
      // The socket's lock is taken before releasing the pump, so the pump blocks on this lock
      // while it is inside the op's delivery.
      ScopedLock hold(socket->HeldLock());
      release.Open();
      // The pump takes the socket's completion and then waits for the
      // socket's lock inside it.
      for (int i = 0; i < 10000 && op->IsCompletionPending(); ++i) platform::Sleep(1);
      // Once the completion is no longer pending, the pump has picked it up and is waiting on the
      // lock. The Close or Dispose that follows lands exactly in that window.
      ASSERT_FALSE(op->IsCompletionPending());
      if (dispose) {
        socket->Dispose();
      } else {
        socket->Close();
        // The owner connects again at once; the old op must not undo it.
        socket->QueueOp(reconnect, 10000);
      }
    }
    // The owner must see exactly one call, with the op's QS_Success, whether the socket was closed
    // or disposed during the delivery.
    ASSERT_TRUE(owner->WaitFor(1));
    if (!dispose) {
      ASSERT_TRUE(reconnected->WaitFor(1));
      EXPECT_EQ(reconnected->StatusAt(0), QS_Success);
      // The reconnect's success and the open socket show that the late delivery of the old op did
      // not close the new connection.
      EXPECT_TRUE(socket->IsOpen());
    }
    platform::Sleep(50);
    EXPECT_EQ(owner->Count(), 1u);
    EXPECT_EQ(owner->StatusAt(0), QS_Success);
    EXPECT_EQ(closed->Count(), 0u);
    socket->Dispose();
    // The recorder and the ops it saw hold each other, so it is cleared before the next pass.
    owner->Clear();
  }
}

// Close and Dispose from the test's thread while the pump delivers: every
// op's own completion runs exactly once.
TEST_P(QueueSocketTest, OwnerCompletionExactlyOnceUnderRacingClose) {
  // 60 rounds of 8 sockets give 480 receives, each closed or disposed while its reply may or may
  // not have arrived.
  constexpr int kRounds = 60;
  constexpr int kSockets = 8;
  peers::TcpPeer peer([](peers::PeerConnection& connection) {
    connection.Send(peers::Frame("r", 4));
    connection.ReadToClose(nullptr, 5000);
  });
  // A fixed seed makes the pause before each round's closes, between 0 and 2999 microseconds,
  // repeat from run to run.
  std::mt19937 random(12345);
  SmartPtr<Recorder> owner = new Recorder(false);
  std::vector<SmartPtr<SocketOp>> all;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<SmartPtr<QueueSocket>> sockets;
    for (int i = 0; i < kSockets; ++i) {
      SmartPtr<QueueSocket> socket = new QueueSocket(AsyncSocket::kTCP);
      ConnectBlocking(socket, peer.Port());
      SmartPtr<SocketOp> op = new RecvMsgOp(nullptr);
      op->SetCompletion(owner);
      socket->QueueOp(op, -1);
      all.push_back(op);
      sockets.push_back(socket);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    for (size_t i = 0; i < sockets.size(); ++i) {
      // The parity of i + round alternates Close and Dispose between neighbouring sockets, and
      // flips each socket's choice from one round to the next.
      if ((i + static_cast<size_t>(round)) % 2 == 0) {
        sockets[i]->Close();
      } else {
        sockets[i]->Dispose();
      }
    }
    // Each socket is disposed in every round, including those that were only closed above.
    for (auto& socket : sockets) socket->Dispose();
  }
  ASSERT_TRUE(owner->WaitFor(all.size(), 60000));
  platform::Sleep(100);
  ASSERT_EQ(owner->Count(), all.size());
  std::map<AsyncOp*, int> seen;
  for (size_t i = 0; i < owner->Count(); ++i) {
    Recorder::Call call = owner->At(i);
    ++seen[call.op.get()];
    // QS_Success means the reply arrived before the close, and QS_Killed means the close came
    // first. Any other status fails.
    EXPECT_TRUE(call.status == QS_Success || call.status == QS_Killed) << call.status;
  }
  for (auto& op : all) {
    EXPECT_EQ(seen[op.get()], 1);
    // Dropping each op's completion, and then clearing the recorder, removes the references the
    // ops and the recorder hold to each other.
    op->SetCompletion(nullptr);
  }
  owner->Clear();
}

// Each test runs twice, under the names Simple and Ex.
INSTANTIATE_TEST_SUITE_P(Kinds, QueueSocketTest, ::testing::Values(false, true), KindName);

}  // namespace
