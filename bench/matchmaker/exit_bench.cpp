// matchmaker_exit at the moments a game may call it: once start-up and the
// ad client have settled, right after start-up (the ad client has just got
// its settings and is still starting, with an index of 100 cached images),
// and while the settings come from a server that streams a body or header
// lines without end. Built against each library; each exit is timed on its
// own, and the median is the figure to read (goal: under 2 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "adclient/ad_config.h"
#include "adclient/ad_manager.h"
#include "adclient/bannerkit.h"
#include "adclient/registry_key.h"
#include "bench/matchmaker/settle.h"
#include "matchmaker/ad_exports.h"
#include "platform/file_system.h"
#include "platform/settings.h"
#include "tests/adclient/wait_until.h"
#include "tests/matchmaker/streaming_exit.h"
#include "tests/peers/dir_server.h"
#include "tests/peers/http_server.h"
#include "tests/platform_store/scratch.h"

namespace {

constexpr int kCachedImages = 100;
#ifdef MM_TEST_LOBBYHUB
constexpr char kSettingsPath[] = "/Bannerkit/TestProduct/BannerkitRem.cfg";  // Lobbyhub's fixed product
#else
constexpr char kSettingsPath[] = "/Bannerkit/Duskhollow/BannerkitRem.cfg";
#endif

enum Moment { kSettled, kAfterStartUp, kStreamingBody, kStreamingHead };

// The directory, the default ad server and an ad cache of the game's own
// images, both in a scratch folder. The ad network is a loopback port where
// nothing listens: the ad client's first fetch fails at once.
class Service {
 public:
  Service() {
    directory_.AddDirectory(u"/QuarnServers");
    directory_.AddDirectory(u"/QuarnServers/Auth");
    platform::SetSettingOverride("QAV_REGISTRY", folder_ / "registry.reg");
    platform::SetHostProgramPathOverride(folder_ / "game/game.bin");
    platform::SetSettingOverride("QAV_AD_SERVER", web_.Host());
    scratch::WriteText(folder_ / "game/Bannerkit.cfg", "[AdDisplay]\r\nAdServer=127.0.0.1\r\nAdServerPort=9\r\n");
    RegistryKey index;
    index.Open(std::string(AdConfigKeys::kRegistryKey) + "\\Cache", platform::HKEY_LOCAL_MACHINE, true, true);
    const int now = static_cast<int>(std::time(nullptr));
    for (int i = 0; i < kCachedImages; ++i) {
      const std::string name = "image" + std::to_string(i) + ".gif";
      const std::string path = folder_ / ("game/AdCache/gif/" + name);
      scratch::WriteText(path, "GIF89a");
      RegistryKey child;
      index.OpenChild(name, child, true, true);
      child.SetString("Name", path);
      child.SetDWORD("DownLoad", now);
      child.SetDWORD("Request", now);
    }
    servers_ = directory_.Address();
  }
  ~Service() {
    platform::SetHostProgramPathOverride("");
    platform::ClearSettingOverride("QAV_AD_SERVER");
    platform::ClearSettingOverride("QAV_REGISTRY");
  }

  // Starts the library and waits for the moment; false when it never came.
  bool StartUntil(Moment moment) {
    switch (moment) {
      case kStreamingBody:
      case kStreamingHead:
        web_.On(kSettingsPath, EndlessReply(moment == kStreamingHead));
        break;
      default:
        web_.On(kSettingsPath, httppeer::Reply(200, "AdRotation=30\n"));
    }
    const size_t requests = web_.RequestCount();
    const uint64_t streamed = web_.StreamedBytes();
    matchmaker_init_info info = {};
    info.product = "Duskhollow";
    info.server_list = servers_.c_str();
    if (matchmaker_init(&info) != 1 || SettlePings() != 0) return false;
    switch (moment) {
      case kSettled:
        // Every fetch of the ad client failed at once: its manager has ended.
        return WaitUntil([] {
          AdManager* manager = mm_ad_client().Manager();
          return manager && manager->Ended();
        });
      case kAfterStartUp:
        return web_.WaitForRequests(requests + 1, 30000);
      default: {
        // Without a pause, so the exit comes while the download runs: the
        // default limit ends a body after 4 MiB.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (web_.StreamedBytes() == streamed) {
          if (std::chrono::steady_clock::now() > deadline) return false;
          std::this_thread::yield();
        }
        return true;
      }
    }
  }

 private:
  scratch::Folder folder_;
  peers::DirServer directory_;
  httppeer::HttpServer web_;
  std::string servers_;
};

void BM_Exit(benchmark::State& state) {
  Service service;
  std::vector<double> millis;
  for (auto _ : state) {
    if (!service.StartUntil(static_cast<Moment>(state.range(0)))) {
      matchmaker_exit();
      state.SkipWithError("the moment never came");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    matchmaker_exit();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    millis.push_back(took.count() * 1000);
  }
  std::sort(millis.begin(), millis.end());
  state.counters["median_ms"] = millis[millis.size() / 2];
  state.counters["max_ms"] = millis.back();
}
BENCHMARK(BM_Exit)
    ->ArgName("moment")
    ->Arg(kSettled)
    ->Arg(kAfterStartUp)
    ->Arg(kStreamingBody)
    ->Arg(kStreamingHead)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
