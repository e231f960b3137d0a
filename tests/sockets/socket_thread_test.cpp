// Both socket threads: registration, removal, the wait arrays of the
// extended thread, stopping, and many or high-numbered descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/kit_core.h"
#include "kit/socket_ops.h"
#include "kit/socket_thread.h"
#include "kit/socket_thread_ex.h"
#include "platform/debug_output.h"
#include "tests/peers/tcp_peer.h"
#include "tests/sockets/socket_test_util.h"

using namespace QAVAPI;
using sockettest::Recorder;

namespace {

// A socket op whose steps the test scripts: Start always waits; Continue
// counts its calls and answers with the scripted result.
class ProbeOp : public SocketOp {
 public:
  // The three flags choose the kinds of readiness the thread waits for; on the extended thread an
  // op shows up once in the wait array of each kind it sets.
  ProbeOp(AsyncSocket* socket, bool read, bool write, bool except) : SocketOp(socket) {
    SetWaitFlags(read, write, except);
  }
  // Counted on whichever thread runs the step and read by the test thread, so both fields are
  // atomic.
  std::atomic<int> calls{0};
  // Starts as the answer Start gives; a test sets QS_Success when the op should finish at its next
  // step.
  std::atomic<KitStatus> result{QS_TimedOut};
  // Runs inside Continue before the result is read, so a test can hold the socket thread in a step
  // or act from it.
  std::function<void()> onContinue;

 protected:
  // This answer leaves the op pending, so RunAsync hands it to the socket thread, as the
  // registration checks after RunAsync show.
  KitStatus Start() override { return QS_TimedOut; }
  KitStatus Continue() override {
    ++calls;
    if (onContinue) onContinue();
    return result.load();
  }
};

// Port 0 lets the system pick a free port, which GetLocalPort reports afterwards.
SmartPtr<AsyncSocket> BoundUdp() {
  SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kUDP);
  EXPECT_EQ(socket->Bind(0, false), QS_Success);
  return socket;
}

// A read that succeeds at its first step, on a UDP socket that sent itself
// a byte, so the extended thread sees it readable too.
SmartPtr<ProbeOp> ReadableProbe() {
  SmartPtr<AsyncSocket> socket = BoundUdp();
  // Connecting to its own port makes the byte sent next come back to the same socket, which leaves
  // it readable.
  EXPECT_EQ(socket->Connect(sockettest::Loopback(socket->GetLocalPort())), QS_Success);
  char byte = 1;
  EXPECT_EQ(socket->Send(&byte, 1, nullptr), QS_Success);
  SmartPtr<ProbeOp> op = new ProbeOp(socket, true, false, false);
  op->result = QS_Success;
  return op;
}

// A kit whose threads the test pumps by hand.
class ManualKit {
 public:
  explicit ManualKit(bool extended) : core_(false, false, extended) {}
  void Pump() { core_.Pump(1); }
  // Only meaningful for a kit built with extended true.
  SocketThreadEx* Ex() { return static_cast<SocketThreadEx*>(SocketThread::Global()); }

 private:
  KitCore core_;
};

// The parameter picks the extended socket thread (true) or the simple one (false), and KindName
// names the instances after it.
class SocketThreadTest : public ::testing::TestWithParam<bool> {};

std::string KindName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Ex" : "Simple"; }

// Once the thread is stopped, an op cannot be registered; it is still completed, with QS_Killed,
// and never enters the thread.
TEST_P(SocketThreadTest, RegistrationAfterStopKillsTheOp) {
  KitCore core(true, true, GetParam());
  SocketThread::StopGlobal();
  SmartPtr<SocketOp> op = new ProbeOp(BoundUdp(), true, false, false);
  SmartPtr<Recorder> recorder = new Recorder();
  op->SetCompletion(recorder);
  op->RunAsync();
  ASSERT_TRUE(recorder->WaitFor(1));
  EXPECT_EQ(recorder->StatusAt(0), QS_Killed);
  EXPECT_FALSE(op->IsRegistered());
}

// A kill on a registered op delivers its completion once; the thread's next pass must then drop
// the op without stepping it and without finishing it again.
TEST_P(SocketThreadTest, KilledRegisteredOpIsFinishedOnceAndDropped) {
  ManualKit kit(GetParam());
  SmartPtr<AsyncSocket> socket = BoundUdp();
  ASSERT_EQ(socket->Connect(sockettest::Loopback(socket->GetLocalPort())), QS_Success);
  SmartPtr<ProbeOp> op = new ProbeOp(socket, true, false, false);
  SmartPtr<Recorder> recorder = new Recorder();
  op->SetCompletion(recorder);
  op->RunAsync();
  kit.Pump();
  ASSERT_TRUE(op->IsRegistered());
  // Killed before the byte is sent, so the pass that sees the socket readable already finds the op
  // no longer pending.
  op->Kill();
  // Readable, so the extended thread looks at it too.
  char byte = 1;
  ASSERT_EQ(socket->Send(&byte, 1, nullptr), QS_Success);
  // The pass sees it is no longer pending and drops it, unfinished again.
  SocketThread::PumpGlobal(0);
  EXPECT_FALSE(op->IsRegistered());
  // No call to Continue shows that the pass dropped the op instead of stepping it.
  EXPECT_EQ(op->calls.load(), 0);
  // These pumps would show a second delivery if dropping the op had queued its completion again.
  kit.Pump();
  kit.Pump();
  EXPECT_EQ(recorder->Count(), 1u);
  EXPECT_EQ(recorder->StatusAt(0), QS_Killed);
  if (GetParam()) {
    EXPECT_EQ(kit.Ex()->WaitCount(kWaitForRead), 1u);  // the wake-up socket only
  }
}

// A kill that lands while Continue is blocked on the socket thread must win: the step's QS_Success
// may change neither the status nor the count of deliveries.
TEST_P(SocketThreadTest, KillDeliveredDuringAStepIsNotUndoneByTheStep) {
  KitCore core(true, true, GetParam());
  SmartPtr<AsyncSocket> socket = BoundUdp();
  ASSERT_EQ(socket->Connect(sockettest::Loopback(socket->GetLocalPort())), QS_Success);
  SmartPtr<ProbeOp> op = new ProbeOp(socket, true, false, false);
  peers::Gate inStep;
  peers::Gate finishStep;
  op->onContinue = [&] {
    inStep.Open();
    finishStep.Wait();
  };
  op->result = QS_Success;
  // This recorder stays the op's completion, so a second delivery from the step's end would be
  // recorded as a second call.
  SmartPtr<Recorder> recorder = new Recorder(false);
  op->SetCompletion(recorder);
  op->RunAsync();
  char byte = 1;
  ASSERT_EQ(socket->Send(&byte, 1, nullptr), QS_Success);
  ASSERT_TRUE(inStep.Wait());
  op->Kill();
  // The pump takes the kill for delivery and waits in the op's clean-up
  // for the step to end.
  for (int i = 0; i < 10000 && op->IsCompletionPending(); ++i) platform::Sleep(1);
  ASSERT_FALSE(op->IsCompletionPending());
  finishStep.Open();
  ASSERT_TRUE(recorder->WaitFor(1));
  // Gives a late second delivery time to arrive before the count is checked.
  platform::Sleep(100);
  EXPECT_EQ(recorder->Count(), 1u);
  EXPECT_EQ(recorder->StatusAt(0), QS_Killed);
  EXPECT_EQ(op->GetStatus(), QS_Killed);
  // The staying recorder holds the op in its calls and the op holds the recorder, so both links
  // are cut here.
  op->SetCompletion(nullptr);
  recorder->Clear();
}

// A real receive on a TCP peer that never sends: by the time its kill is delivered the op has
// already left the thread.
TEST_P(SocketThreadTest, KilledOpLeavesByItsCleanupBeforeAnyPass) {
  KitCore core(true, true, GetParam());
  peers::TcpPeer peer(peers::PeerScript().StaySilent());
  SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
  SmartPtr<ConnectOp> connect = new ConnectOp(socket, sockettest::Loopback(peer.Port()));
  ASSERT_EQ(connect->Run(kModeBlock, 10000), QS_Success);
  SmartPtr<RecvMsgOp> op = new RecvMsgOp(socket);
  SmartPtr<Recorder> recorder = new Recorder();
  op->SetCompletion(recorder);
  op->RunAsync();
  // Registration happens on the socket thread, so the test polls for it, up to a minute.
  for (int i = 0; i < 60000 && !op->IsRegistered(); ++i) platform::Sleep(1);
  ASSERT_TRUE(op->IsRegistered());
  op->Kill();
  ASSERT_TRUE(recorder->WaitFor(1));
  EXPECT_FALSE(op->IsRegistered());
  platform::Sleep(60);
  EXPECT_EQ(recorder->Count(), 1u);
  EXPECT_EQ(recorder->StatusAt(0), QS_Killed);
}

// An op registered while the thread is already in a pass or waiting must still be noticed and
// stepped exactly once.
TEST_P(SocketThreadTest, RegistrationWhileTheThreadRunsIsServiced) {
  KitCore core(true, true, GetParam());
  SmartPtr<ProbeOp> op = ReadableProbe();
  SmartPtr<Recorder> recorder = new Recorder();
  op->SetCompletion(recorder);
  platform::Sleep(30);  // the thread is in a pass or its wait now
  op->RunAsync();
  ASSERT_TRUE(recorder->WaitFor(1));
  EXPECT_EQ(recorder->StatusAt(0), QS_Success);
  EXPECT_EQ(op->calls.load(), 1);
}

// Stopping the global thread from inside a step still lets that step's op complete, and leaves no
// global thread behind.
TEST_P(SocketThreadTest, StoppingFromTheSocketThreadItself) {
  KitCore core(true, true, GetParam());
  SmartPtr<ProbeOp> op = ReadableProbe();
  op->onContinue = [] { SocketThread::StopGlobal(); };
  SmartPtr<Recorder> recorder = new Recorder();
  op->SetCompletion(recorder);
  op->RunAsync();
  ASSERT_TRUE(recorder->WaitFor(1));
  EXPECT_EQ(recorder->StatusAt(0), QS_Success);
  EXPECT_EQ(SocketThread::Global(), nullptr);
}

// Destroying a running kit kills every registered op before the destructor returns.
TEST_P(SocketThreadTest, StoppingTheKitKillsRegisteredOps) {
  SmartPtr<Recorder> recorder = new Recorder();
  SmartPtr<ProbeOp> op;
  {
    KitCore core(true, true, GetParam());
    op = new ProbeOp(BoundUdp(), true, false, false);
    op->SetCompletion(recorder);
    op->RunAsync();
    for (int i = 0; i < 60000 && !op->IsRegistered(); ++i) platform::Sleep(1);
    ASSERT_TRUE(op->IsRegistered());
  }
  // No wait: the delivery must already have happened inside the kit's destructor at the end of the
  // block.
  ASSERT_EQ(recorder->Count(), 1u);
  EXPECT_EQ(recorder->StatusAt(0), QS_Killed);
  EXPECT_EQ(recorder->At(0).thread, platform::CurrentThreadId()) << "delivered by the stopping thread";
  EXPECT_FALSE(op->IsRegistered());
}

// A hundred connected sockets wait at once; on the extended thread the read array holds them all
// plus the wake-up socket, 101 entries.
TEST_P(SocketThreadTest, ManySocketsWaitAtOnce) {
  constexpr int kSockets = 100;
  KitCore core(true, true, GetParam());
  peers::Gate go;
  peers::TcpPeer peer([&](peers::PeerConnection& connection) {
    // Each connection holds its data back until the gate opens, so every receive is registered and
    // waiting first.
    if (go.Wait(120000)) connection.Send(peers::Frame("hi", 4));
    connection.StaySilent();
  });
  SmartPtr<Recorder> recorder = new Recorder();
  std::vector<SmartPtr<AsyncSocket>> sockets;
  for (int i = 0; i < kSockets; ++i) {
    SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
    SmartPtr<ConnectOp> connect = new ConnectOp(socket, sockettest::Loopback(peer.Port()));
    ASSERT_EQ(connect->Run(kModeBlock, 10000), QS_Success);
    SmartPtr<RecvMsgOp> op = new RecvMsgOp(socket);
    op->SetCompletion(recorder);
    op->RunAsync();
    sockets.push_back(socket);
  }
  // A hundred accepting threads take long to start on a loaded machine.
  ASSERT_TRUE(peer.WaitForAccepted(kSockets, 120000));
  if (GetParam()) {
    auto* ex = static_cast<SocketThreadEx*>(SocketThread::Global());
    // Ops reach the array on the socket thread, so the count is polled up to a minute.
    for (int i = 0; i < 60000 && ex->WaitCount(kWaitForRead) < kSockets + 1; ++i) platform::Sleep(1);
    EXPECT_EQ(ex->WaitCount(kWaitForRead), static_cast<size_t>(kSockets + 1));
  }
  go.Open();
  ASSERT_TRUE(recorder->WaitFor(kSockets, 120000));
  for (int i = 0; i < kSockets; ++i) {
    EXPECT_EQ(recorder->StatusAt(static_cast<size_t>(i)), QS_Success);
    // Calls are recorded in completion order, not socket order; since every connection sends the
    // same text, the order does not matter.
    EXPECT_EQ(sockettest::Text(static_cast<RecvMsgOp*>(recorder->At(static_cast<size_t>(i)).op.get())->GetMsg()), "hi");
  }
}

// A socket whose descriptor number is above 1024 must be waited on and serviced like any other.
TEST_P(SocketThreadTest, DescriptorsAbove1024Work) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The soft limit is raised only when below 1200, to at most 4096: a hard limit of 2048 gives
  // 2048, an unlimited one 4096.
  if (limit.rlim_cur < 1200) {
    if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit too low";
    limit.rlim_cur = limit.rlim_max < 4096 ? limit.rlim_max : 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  std::vector<int> fillers;
  int filler;
  while ((filler = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && filler < 1100) fillers.push_back(filler);
  // The descriptor that ended the loop is still open and has to be closed later; -1 means open
  // failed instead.
  if (filler >= 0) fillers.push_back(filler);
  {
    KitCore core(true, true, GetParam());
    // The 50 ms pause makes the receive wait on the socket thread instead of finding data at once.
    peers::TcpPeer peer(peers::PeerScript().Pause(50).Send(peers::Frame("high", 4)).StaySilent());
    SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
    SmartPtr<ConnectOp> connect = new ConnectOp(socket, sockettest::Loopback(peer.Port()));
    SmartPtr<Recorder> recorder = new Recorder();
    connect->SetCompletion(recorder);
    connect->RunAsync(10000);
    ASSERT_TRUE(recorder->WaitFor(1));
    ASSERT_EQ(recorder->StatusAt(0), QS_Success);
    EXPECT_GT(socket->GetHandle(), 1024);
    SmartPtr<RecvMsgOp> op = new RecvMsgOp(socket);
    op->SetCompletion(recorder);
    op->RunAsync(10000);
    ASSERT_TRUE(recorder->WaitFor(2));
    EXPECT_EQ(recorder->StatusAt(1), QS_Success);
    EXPECT_EQ(sockettest::Text(op->GetMsg()), "high");
  }
  // The fillers are closed only after the kit and its sockets are gone.
  for (int fd : fillers) close(fd);
}

// Starts a kit while every descriptor is taken, so its socket thread gets
// no wake-up socket; the descriptors are free again once it runs.
std::unique_ptr<KitCore> StartWithoutDescriptors(bool extended) {
  // With every descriptor taken while the kit starts, its socket thread cannot open a wake-up
  // socket.
  rlimit saved;
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // The soft limit is only ever lowered, to 256, so filling it takes few opens.
  if (low.rlim_cur > 256) low.rlim_cur = 256;
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  // The loop ends at the first failed open, once the limit is reached.
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  auto core = std::make_unique<KitCore>(true, true, extended);
  for (int fd : fillers) close(fd);
  // The saved limits are restored so that later tests run normally.
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  return core;
}

// Without a wake-up socket, each pass waits 20 ms, so the thread neither spins nor misses a
// registration.
TEST_P(SocketThreadTest, WithoutAWakeUpSocketTheThreadWaitsInTimedPasses) {
  std::mutex mutex;
  std::string debugText;
  // The sink is locked because the kit's own threads may write to it.
  platform::SetDebugOutputSink([&](const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex);
    debugText += text;
  });
  std::unique_ptr<KitCore> core = StartWithoutDescriptors(GetParam());
  SocketThread* thread = SocketThread::Global();
  ASSERT_NE(thread, nullptr);

  // Each pass waits 20 ms: whatever the load, no more passes than that.
  auto start = std::chrono::steady_clock::now();
  uint64_t before = thread->PassCount();
  platform::Sleep(200);
  uint64_t passes = thread->PassCount() - before;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Two extra passes allow for one under way at each end of the window: 205 ms elapsed allows at
  // most 12.
  EXPECT_LE(passes, static_cast<uint64_t>(elapsed.count() / 20 + 2)) << "the thread spins";

  // A registration is still serviced by a later pass, and the kit stops.
  SmartPtr<ProbeOp> op = ReadableProbe();
  SmartPtr<Recorder> recorder = new Recorder();
  op->SetCompletion(recorder);
  op->RunAsync();
  ASSERT_TRUE(recorder->WaitFor(1));
  EXPECT_EQ(recorder->StatusAt(0), QS_Success);
  // The kit is stopped before the sink is cleared, so messages it writes while stopping are still
  // collected into debugText.
  core.reset();
  platform::SetDebugOutputSink(nullptr);
  EXPECT_NE(debugText.find("QAVAPI: no wake-up socket; the socket thread waits in passes of 20 ms\n"),
            std::string::npos);
}

// Every parameterised test runs once on each kind of thread.
INSTANTIATE_TEST_SUITE_P(Kinds, SocketThreadTest, ::testing::Values(false, true), KindName);

// The extended thread's wait arrays.
class SocketThreadExTest : public ::testing::Test {
 protected:
  // Extended thread pumped by hand, so a test sees the wait arrays between passes.
  ManualKit kit_{true};

  // One RunAsync and one pump are enough to put an op into the wait arrays.
  SmartPtr<ProbeOp> Registered(AsyncSocket* socket, bool read, bool write, bool except) {
    SmartPtr<ProbeOp> op = new ProbeOp(socket, read, write, except);
    op->RunAsync();
    kit_.Pump();
    EXPECT_TRUE(op->IsRegistered());
    return op;
  }
};

// Removal moves the last entry into the gap: [wake, 0, 1, 2, 3, 4] less op 1 is [wake, 0, 4, 2,
// 3], and then less op 4 is [wake, 0, 3, 2].
TEST_F(SocketThreadExTest, RemovingMovesTheLastOpIntoTheGap) {
  std::vector<SmartPtr<AsyncSocket>> sockets;
  std::vector<SmartPtr<ProbeOp>> ops;
  for (int i = 0; i < 5; ++i) {
    sockets.push_back(BoundUdp());
    ops.push_back(Registered(sockets.back(), true, false, false));
  }
  SocketThreadEx* ex = kit_.Ex();
  // Position 0 is the wake-up socket; the ops follow in order.
  ASSERT_EQ(ex->WaitCount(kWaitForRead), 6u);
  EXPECT_EQ(ex->WaitingOp(kWaitForRead, 0), nullptr);
  ex->RemoveOp(ops[1]);  // position 2
  EXPECT_EQ(ex->WaitCount(kWaitForRead), 5u);
  EXPECT_EQ(ex->WaitingOp(kWaitForRead, 2), ops[4].get());
  EXPECT_FALSE(ops[1]->IsRegistered());
  // The moved op knows its new place: removing it leaves the rest intact.
  ex->RemoveOp(ops[4]);
  EXPECT_EQ(ex->WaitCount(kWaitForRead), 4u);
  EXPECT_EQ(ex->WaitingOp(kWaitForRead, 1), ops[0].get());
  EXPECT_EQ(ex->WaitingOp(kWaitForRead, 2), ops[3].get());
  EXPECT_EQ(ex->WaitingOp(kWaitForRead, 3), ops[2].get());
  // All ops are killed and pumped out, the removed ones included, so none is left pending.
  for (auto& op : ops) op->Kill();
  kit_.Pump();
}

// Two ops wait on the same socket; removing the older one must leave the newer one reachable when
// the socket turns readable.
TEST_F(SocketThreadExTest, RemovingAnOlderOpKeepsTheNewerOpsIndexEntry) {
  SmartPtr<AsyncSocket> socket = BoundUdp();
  ASSERT_EQ(socket->Connect(sockettest::Loopback(socket->GetLocalPort())), QS_Success);
  SmartPtr<ProbeOp> older = Registered(socket, true, false, false);
  SmartPtr<ProbeOp> newer = Registered(socket, true, false, false);
  kit_.Ex()->RemoveOp(older);
  char byte = 1;
  ASSERT_EQ(socket->Send(&byte, 1, nullptr), QS_Success);
  newer->result = QS_Success;
  SmartPtr<Recorder> recorder = new Recorder();
  newer->SetCompletion(recorder);
  // Pumps up to 100 times until the newer op completes.
  for (int i = 0; i < 100 && recorder->Count() == 0; ++i) kit_.Pump();
  EXPECT_EQ(newer->calls.load(), 1);
  EXPECT_EQ(older->calls.load(), 0);
  EXPECT_EQ(recorder->StatusAt(0), QS_Success);
  // The removed op was never finished, so it is killed and pumped out here.
  older->Kill();
  kit_.Pump();
}

// An op ready for both write and except in one pass is stepped once and then leaves both arrays.
TEST_F(SocketThreadExTest, OpReadyForWriteAndExceptIsContinuedOnce) {
  SmartPtr<AsyncSocket> socket = BoundUdp();
  SmartPtr<ProbeOp> op = Registered(socket, false, true, true);
  EXPECT_EQ(kit_.Ex()->WaitCount(kWaitForWrite), 1u);
  EXPECT_EQ(kit_.Ex()->WaitCount(kWaitForExcept), 1u);
  op->result = QS_Success;
  // A closed handle is ready for every kind it waits for.
  socket->Close();
  // Pumps until the op leaves QS_Pending, at most 100 times.
  for (int i = 0; i < 100 && op->GetStatus() == QS_Pending; ++i) kit_.Pump();
  EXPECT_EQ(op->calls.load(), 1);
  EXPECT_EQ(op->GetStatus(), QS_Success);
  EXPECT_EQ(kit_.Ex()->WaitCount(kWaitForWrite), 0u);
  EXPECT_EQ(kit_.Ex()->WaitCount(kWaitForExcept), 0u);
}

}  // namespace
