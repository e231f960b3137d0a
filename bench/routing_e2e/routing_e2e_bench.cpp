// Chat lines end to end against the emulated chat server over an
// authenticated, encrypted loopback connection: lines this client sends
// that come back as the room's chat, and lines a simulated player says.
// Each iteration is a batch of lines; items per second are lines.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "kit/auth/auth_context.h"
#include "kit/kit_core.h"
#include "kit/routing/routing_group_ops.h"
#include "kit/routing/routing_register_op.h"
#include "kit/routing/smart_routing_connection.h"
#include "tests/peers/auth_server.h"
#include "tests/peers/chat_server.h"

namespace {

using namespace QAVAPI;

constexpr int kBatch = 1000;
constexpr auto kLimit = std::chrono::seconds(60);

// Counts what it is completed with.
class Counter : public Completion {
 public:
  void Complete(SmartPtr<AsyncOp> op) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (op->GetStatus() == QS_Success) ++count_;
    changed_.notify_all();
  }
  bool WaitFor(uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return count_ >= count; });
  }
  uint64_t Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
};

// Kit, servers and a registered connection in the lobby, made once.
struct World {
  World() : core(true, true, false) {
    auth.AddAccount(u"bob", u"pwd");
    lobby = chat.AddGroup(u"Lobby");
    player = chat.AddPlayer(u"rook");
    chat.PlayerJoin(player, lobby);
    context = new AuthContext(u"bob", u"QAV", u"pwd");
    context->SetKeyStorePath("/tmp/qav_bench_routing_e2e.ks");
    SmartPtr<ServerContext> servers = new ServerContext();
    servers->AddAddress(SocketAddress::FromHostPort("127.0.0.1", auth.Port()));
    context->SetServerContext(servers);
    ok = context->RefreshCertificateBlocking(60000) == QS_Success;

    connection = new SmartRoutingConnection();
    connection->SetIgnoreFilePath("");
    connection->SetAuthContext(context, 2);
    connection->SetDefaultCompletion(kRoutingPeerChat, lines);
    SmartPtr<Counter> steps = new Counter();
    connection->SetConnectCompletion(steps);
    connection->AuthConnect(SocketAddress::FromHostPort("127.0.0.1", chat.Port()), 60000);
    ok = ok && steps->WaitFor(1);
    SmartPtr<RoutingOp> registration = new RoutingRegisterClientOp(connection, u"", u"", 0, 0, 5, 0);
    registration->SetCompletion(steps);
    registration->RunAsync();
    ok = ok && steps->WaitFor(2);
    SmartPtr<RoutingJoinGroupOp> join = new RoutingJoinGroupOp(connection);
    join->groupId = lobby;
    join->SetCompletion(steps);
    join->RunAsync();
    ok = ok && steps->WaitFor(3);
  }
  ~World() {
    connection->Dispose();
    std::remove("/tmp/qav_bench_routing_e2e.ks");
  }

  KitCore core;
  peers::AuthServer auth;
  peers::ChatServer chat;
  int16_t lobby = 0;
  uint16_t player = 0;
  SmartPtr<AuthContext> context;
  SmartPtr<SmartRoutingConnection> connection;
  SmartPtr<Counter> lines = new Counter();
  bool ok = false;
};

World& TheWorld() {
  static World world;
  return world;
}

// A typed line goes out, the server hands it to the room, it comes back.
void BM_ChatLineRoundTrip(benchmark::State& state) {
  World& world = TheWorld();
  if (!world.ok) return state.SkipWithError("no chat connection");
  for (auto _ : state) {
    uint64_t target = world.lines->Count() + kBatch;
    for (int i = 0; i < kBatch; ++i) world.connection->HandleChatInput(u"a line of ordinary length for chat", -1);
    if (!world.lines->WaitFor(target)) return state.SkipWithError("lines lost");
  }
  world.chat.ClearReceived();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ChatLineRoundTrip)->UseRealTime();

// A simulated player talks; the client decrypts, dispatches and completes.
void BM_PushedChatLines(benchmark::State& state) {
  World& world = TheWorld();
  if (!world.ok) return state.SkipWithError("no chat connection");
  for (auto _ : state) {
    uint64_t target = world.lines->Count() + kBatch;
    for (int i = 0; i < kBatch; ++i) world.chat.PlayerSay(world.player, world.lobby, u"a line from another player");
    if (!world.lines->WaitFor(target)) return state.SkipWithError("lines lost");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PushedChatLines)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
