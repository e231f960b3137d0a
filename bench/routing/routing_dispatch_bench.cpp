// Received messages per second: session decryption, then dispatch through
// SmartRoutingConnection::MessageReceived with its bookkeeping and the
// chat completion, with 0, 10 and 100 requests pending, or past stand-ins.
#include <benchmark/benchmark.h>

#include <atomic>

#include "kit/auth/auth_session.h"
#include "kit/auth/crypt_transform.h"
#include "kit/routing/routing_group_ops.h"
#include "kit/routing/routing_register_op.h"
#include "kit/routing/routing_requests.h"
#include "kit/routing/smart_routing_connection.h"
#include "kit/silence_limit.h"
#include "kit/write_buffer.h"

using namespace QAVAPI;

namespace {

class CountingCompletion : public Completion {
 public:
  void Complete(SmartPtr<AsyncOp>) override { count.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<int64_t> count{0};
};

AuthSession* NewSession() {
  Blowfish cipher;
  cipher.SetKey(std::string("bench session key"));
  return new AuthSession(2, 0, cipher, 2);
}

// A message as it arrives: encrypted, length prefix removed.
SmartPtr<ByteBuffer> Sealed(AuthSession* sender, WriteBuffer& out) {
  SmartPtr<ByteBuffer> message = out.ToByteBuffer();
  sender->Encrypt(message);
  return new ByteBuffer(message->data() + 2, message->length() - 2);
}

// The grant of room 4, sealed.
SmartPtr<ByteBuffer> Grant() {
  SmartPtr<AuthSession> sender = NewSession();
  WriteBuffer out(2);
  out.AppendByte(3);
  out.AppendByte(7);
  out.AppendByte(41);
  out.AppendShort(0);
  out.AppendShort(4);
  out.AppendWString(u"four", 2);
  return Sealed(sender, out);
}

struct Fixture {
  explicit Fixture(int pending) : connection(new SmartRoutingConnection()), receiver(NewSession()) {
    connection->SetIgnoreFilePath("");
    SmartPtr<AuthSession> sender = NewSession();
    SmartPtr<RoutingRegisterClientOp> reg = new RoutingRegisterClientOp(connection, u"", u"", 0, 0, 1, 0);
    connection->AddPendingOp(reg);
    WriteBuffer out(2);
    out.AppendByte(3);
    out.AppendByte(7);
    out.AppendByte(51);
    out.AppendShort(0);
    out.AppendShort(3);
    out.AppendWString(u"me", 2);
    out.AppendLong(0);
    Deliver(Sealed(sender, out));
    // Requests that wait for other replies than the one measured.
    for (int i = 0; i < pending; ++i) {
      SmartPtr<RoutingGetGroupListOp> op = new RoutingGetGroupListOp(connection, 255);
      connection->AddPendingOp(op);
    }
    chat = new CountingCompletion();
    connection->SetDefaultCompletion(kRoutingPeerChat, chat);
    out.AppendByte(3);
    out.AppendByte(7);
    out.AppendByte(47);
    out.AppendShort(3);
    out.AppendShort(0);
    out.AppendWString(u"a chat line of a usual length, forty ch", 2);
    out.AppendShort(1);
    out.AppendShort(1);
    pushed = Sealed(sender, out);
    out.AppendByte(3);
    out.AppendByte(7);
    out.AppendByte(66);
    out.AppendShort(0);
    status = Sealed(sender, out);
  }
  ~Fixture() { connection->Dispose(); }

  void Deliver(SmartPtr<ByteBuffer> message) {
    if (receiver->Decrypt(message) == QS_Success) connection->MessageReceived(message);
  }
  // A join of room 4, entered in the pending list with the silence limit
  // that sending it would have set.
  SmartPtr<RoutingJoinGroupOp> PendingJoin() {
    SmartPtr<RoutingJoinGroupOp> op = new RoutingJoinGroupOp(connection);
    op->groupId = 4;
    op->SetSilenceLimit(SilenceLimit());
    connection->AddPendingOp(op);
    return op;
  }

  SmartPtr<SmartRoutingConnection> connection;
  SmartPtr<AuthSession> receiver;
  SmartPtr<CountingCompletion> chat;
  SmartPtr<ByteBuffer> pushed;
  SmartPtr<ByteBuffer> status;
};

void DecryptedPushedChat(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) fixture.Deliver(fixture.pushed);
  if (fixture.chat->count.load() != static_cast<int64_t>(state.iterations())) state.SkipWithError("lost a line");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(DecryptedPushedChat)->Arg(0)->Arg(10)->Arg(100);

// A status reply that the last pending request takes: every other one is
// asked first and declines. A new request takes its place each time.
void DecryptedReplyBehindPendingRequests(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SmartPtr<RoutingLeaveGroupOp> op = new RoutingLeaveGroupOp(fixture.connection);
    fixture.connection->AddPendingOp(op);
    fixture.Deliver(fixture.status);
    if (op->GetStatus() != QS_Success) state.SkipWithError("reply not taken");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(DecryptedReplyBehindPendingRequests)->Arg(0)->Arg(10)->Arg(100);

// A room grant that a join behind the other pending requests takes: a
// reply that names its room, which may pass stand-ins of that room.
void DecryptedGrantBehindPendingRequests(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  SmartPtr<ByteBuffer> grant = Grant();
  for (auto _ : state) {
    SmartPtr<RoutingJoinGroupOp> op = fixture.PendingJoin();
    fixture.Deliver(grant);
    if (op->GetStatus() != QS_Success) state.SkipWithError("grant not taken");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(DecryptedGrantBehindPendingRequests)->Arg(0)->Arg(10)->Arg(100);

// A room grant that the first of 1, 10 or 100 stand-ins of its room would
// take, which passes them all to the join behind them.
void DecryptedGrantPastStandIns(benchmark::State& state) {
  Fixture fixture(0);
  SmartPtr<ByteBuffer> grant = Grant();
  for (int64_t i = 0; i < state.range(0); ++i) fixture.PendingJoin()->Kill();
  for (auto _ : state) {
    SmartPtr<RoutingJoinGroupOp> op = fixture.PendingJoin();
    fixture.Deliver(grant);
    if (op->GetStatus() != QS_Success) state.SkipWithError("grant not passed on");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(DecryptedGrantPastStandIns)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
