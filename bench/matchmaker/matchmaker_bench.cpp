// The interface's costs as a game sees them: an idle matchmaker_ping, the
// round trip of a game list against the emulated directory on loopback,
// and the processor share of a started library that nobody calls.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "bench/matchmaker/loopback_ads.h"
#include "bench/matchmaker/settle.h"
#include "matchmaker/matchmaker.h"
#include "tests/peers/dir_server.h"

namespace {

// The directory of the local service: the start-up entries and a few games.
class Service {
 public:
  Service() {
    directory_.AddDirectory(u"/QuarnServers");
    directory_.AddDirectory(u"/QuarnServers/Auth");
    directory_.AddDirectory(u"/Duskhollow");
    for (int i = 0; i < 8; ++i) {
      peers::DirItem game;
      game.name = u"g" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      game.displayName = u"Hosted game";
      game.netAddress = peers::DirServer::RawAddress(0x7F000001u, static_cast<uint16_t>(6000 + i));
      directory_.AddService(u"/Duskhollow", game);
    }
  }
  bool Start() {
    servers_ = directory_.Address();
    matchmaker_init_info info = {};
    info.product = "Duskhollow";
    info.server_list = servers_.c_str();
    return matchmaker_init(&info) == 1 && SettlePings() == 0;
  }
  ~Service() { matchmaker_exit(); }

 private:
  LoopbackAds ads_;
  peers::DirServer directory_;
  std::string servers_;
};

void BM_PingIdle(benchmark::State& state) {
  Service service;
  if (!service.Start()) {
    state.SkipWithError("the library did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(matchmaker_ping());
}
BENCHMARK(BM_PingIdle);

// From the request to the ping that hands the list over; the pings in
// between each sleep 5 ms, as a game's frame loop would see it.
void BM_GameListRoundTrip(benchmark::State& state) {
  Service service;
  if (!service.Start()) {
    state.SkipWithError("the library did not start");
    return;
  }
  for (auto _ : state) {
    matchmaker_game* games = nullptr;
    int count = 0;
    matchmaker_gamelist_get(&games, &count);
    if (SettlePings() != 0 || count != 8) state.SkipWithError("no game list");
    matchmaker_gamelist_free(games);
  }
  state.SetLabel("8 games");
}
BENCHMARK(BM_GameListRoundTrip)->Unit(benchmark::kMillisecond);

std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') ids.insert(entry->d_name);
    }
    closedir(tasks);
  }
  return ids;
}

// Processor time of the given threads, from the scheduler's nanosecond count.
double CpuSeconds(const std::set<std::string>& threads) {
  double total = 0;
  for (const std::string& id : threads) {
    std::ifstream stat("/proc/self/task/" + id + "/schedstat");
    unsigned long long ns = 0;
    if (stat >> ns) total += static_cast<double>(ns) / 1e9;
  }
  return total;
}

// Ten seconds of a started library with no requests: only the kit's
// threads (those that start-up added) are counted, as a share of one core.
void BM_IdleCpuShare(benchmark::State& state) {
  Service service;
  std::set<std::string> before = ThreadIds();
  if (!service.Start()) {
    state.SkipWithError("the library did not start");
    return;
  }
  std::set<std::string> kitThreads;
  for (const std::string& id : ThreadIds()) {
    if (!before.count(id)) kitThreads.insert(id);
  }
  for (auto _ : state) {
    double cpuStart = CpuSeconds(kitThreads);
    auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    state.counters["core_percent"] = (CpuSeconds(kitThreads) - cpuStart) / wall * 100.0;
    state.counters["kit_threads"] = static_cast<double>(kitThreads.size());
    state.SetIterationTime(wall);
  }
}
BENCHMARK(BM_IdleCpuShare)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
