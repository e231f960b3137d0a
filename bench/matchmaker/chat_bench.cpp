// Chat as a game sees it, against the emulated directory, login and chat
// servers on loopback: how long a simulated player's line takes from the
// server to the game's on_chat callback when the game pings once a frame
// (every 16 ms), and how many lines a game that pings in a tight loop
// takes in per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/matchmaker/loopback_ads.h"
#include "bench/matchmaker/settle.h"
#include "matchmaker/matchmaker.h"
#include "tests/peers/auth_server.h"
#include "tests/peers/chat_server.h"
#include "tests/peers/dir_server.h"

namespace {

using Clock = std::chrono::steady_clock;

long long NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// What the game's on_chat sees: the send time in each line gives its
// latency.
struct Received {
  std::atomic<long long> lines{0};
  std::vector<double> latenciesMs;
};
Received* g_received = nullptr;

void OnChat(const char*, const char* text) {
  if (!g_received) return;
  long long sent = std::atoll(text);
  g_received->latenciesMs.push_back(static_cast<double>(NowMicros() - sent) / 1000.0);
  ++g_received->lines;
}

// The service, the library started and logged in, in a room with one
// talking player outside it.
class ChatService {
 public:
  ChatService() {
    auth_.AddAccount(u"player", u"secret");
    directory_.AddDirectory(u"/QuarnServers");
    directory_.AddDirectory(u"/QuarnServers/Auth");
    directory_.AddService(u"/QuarnServers/Auth", peers::DirServer::LoopbackService(u"Auth1", auth_.Port()));
    directory_.AddDirectory(u"/DemoTitle");
    directory_.AddService(u"/DemoTitle", peers::DirServer::LoopbackService(u"Chat1", chat_.Port()));
    room_ = chat_.AddGroup(u"Hall");
    player_ = chat_.AddPlayer(u"Teller");
  }
  ~ChatService() { matchmaker_exit(); }

  bool Start() {
    servers_ = directory_.Address();
    matchmaker_init_info info = {};
    info.product = "Duskhollow";
    info.server_list = servers_.c_str();
    info.on_chat = OnChat;
    if (matchmaker_init(&info) != 1 || SettlePings() != 0) return false;
    if (matchmaker_login("player", "secret") != 1 || SettlePings() != 0) return false;
    matchmaker_chatserver server = {};
    std::string address = chat_.Address();
    std::strncpy(server.address_text, address.c_str(), sizeof server.address_text - 1);
    if (matchmaker_chatserver_join(&server) != 1 || SettlePings() != 0) return false;
    matchmaker_chatroom room = {};
    room.group_id = room_;
    return matchmaker_chatroom_join(&room, nullptr) == 1 && SettlePings() == 0;
  }
  void Say() { chat_.PlayerSay(player_, room_, Stamp()); }

 private:
  static std::u16string Stamp() {
    std::string text = std::to_string(NowMicros());
    return std::u16string(text.begin(), text.end());
  }

  LoopbackAds ads_;
  peers::AuthServer auth_;
  peers::ChatServer chat_;
  peers::DirServer directory_;
  std::string servers_;
  int16_t room_ = 0;
  uint16_t player_ = 0;
};

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// A line every 37 ms, out of step with the 16 ms frames.
void BM_ChatLineLatencyFramed(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  ChatService service;
  if (!service.Start()) {
    state.SkipWithError("the library did not reach the room");
    return;
  }
  for (auto _ : state) {
    auto received = std::make_unique<Received>();
    received->latenciesMs.reserve(static_cast<size_t>(lines));
    g_received = received.get();
    std::thread player([&] {
      for (int i = 0; i < lines; ++i) {
        service.Say();
        std::this_thread::sleep_for(std::chrono::milliseconds(37));
      }
    });
    auto deadline = Clock::now() + std::chrono::seconds(120);
    while (received->lines < lines && Clock::now() < deadline) {
      matchmaker_ping();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    player.join();
    g_received = nullptr;
    if (received->lines < lines) {
      state.SkipWithError("lines were lost");
      return;
    }
    state.counters["median_ms"] = Percentile(received->latenciesMs, 0.5);
    state.counters["p99_ms"] = Percentile(received->latenciesMs, 0.99);
  }
}
BENCHMARK(BM_ChatLineLatencyFramed)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The player sends as fast as the server can; the game pings in a tight
// loop until every line is in.
void BM_ChatLinesPerSecond(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  ChatService service;
  if (!service.Start()) {
    state.SkipWithError("the library did not reach the room");
    return;
  }
  for (auto _ : state) {
    auto received = std::make_unique<Received>();
    received->latenciesMs.reserve(static_cast<size_t>(lines));
    g_received = received.get();
    auto start = Clock::now();
    std::thread player([&] {
      for (int i = 0; i < lines; ++i) service.Say();
    });
    auto deadline = start + std::chrono::seconds(120);
    while (received->lines < lines && Clock::now() < deadline) matchmaker_ping();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    player.join();
    g_received = nullptr;
    if (received->lines < lines) {
      state.SkipWithError("lines were lost");
      return;
    }
    state.counters["lines_per_s"] = static_cast<double>(lines) / seconds;
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_ChatLinesPerSecond)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
