// What queued chat events cost a game that stops pinging during a busy
// room: the heap each event holds, against the size of its text (the
// reference: the goal is the text plus under 100 bytes), and the time of
// the one matchmaker_ping that then delivers 100,000 of them.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "bench/matchmaker/loopback_ads.h"
#include "bench/matchmaker/settle.h"
#include "matchmaker/events.h"
#include "matchmaker/matchmaker.h"
#include "tests/peers/dir_server.h"

namespace {

constexpr int kEvents = 100000;

class Service {
 public:
  Service() {
    directory_.AddDirectory(u"/QuarnServers");
    directory_.AddDirectory(u"/QuarnServers/Auth");
    directory_.AddDirectory(u"/Duskhollow");
  }
  bool Start() {
    servers_ = directory_.Address();
    matchmaker_init_info info = {};
    info.product = "Duskhollow";
    info.server_list = servers_.c_str();
    info.on_chat = OnChat;
    if (matchmaker_init(&info) != 1) return false;
    SettlePings();
    return true;
  }
  ~Service() { matchmaker_exit(); }

  static size_t delivered;

 private:
  static void OnChat(const char*, const char* text) { delivered += text[0] != '\0' ? 1 : 0; }

  LoopbackAds ads_;
  peers::DirServer directory_;
  std::string servers_;
};
size_t Service::delivered = 0;

size_t HeapInUse() { return mallinfo2().uordblks; }

// Queues 100,000 lines of the argument's length and reads the heap they
// hold; then one ping delivers them all.
void BM_QueuedChatEvents(benchmark::State& state) {
  Service service;
  if (!service.Start()) {
    state.SkipWithError("the library did not start");
    return;
  }
  std::string text(static_cast<size_t>(state.range(0)), 't');
  double perEvent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    size_t before = HeapInUse();
    for (int i = 0; i < kEvents; ++i) mm_push_event(MM_EVENT_CHAT, "player", text.c_str());
    perEvent = static_cast<double>(HeapInUse() - before) / kEvents;
    Service::delivered = 0;
    state.ResumeTiming();
    matchmaker_ping();
    if (Service::delivered != static_cast<size_t>(kEvents)) state.SkipWithError("a ping did not deliver every event");
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["bytes_per_event"] = perEvent;
  state.counters["over_text"] = perEvent - static_cast<double>(text.size());
}
BENCHMARK(BM_QueuedChatEvents)->Arg(16)->Arg(64)->Arg(256)->Arg(1023)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
