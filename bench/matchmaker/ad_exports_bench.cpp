// The ad client as a game sees it: the time from matchmaker_init to the
// first picture against emulated web and ad servers on loopback, beside its
// downloads alone and the least a start can take, and the per-frame cost of
// matchmaker_ad_rgb_get with matchmaker_ad_release.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adclient/ad_image_player.h"
#include "adclient/path_util.h"
#include "adclient/qav_net_comm_interface.h"
#include "kit/kit_core.h"
#include "matchmaker/matchmaker.h"
#include "platform/event.h"
#include "platform/file_system.h"
#include "platform/settings.h"
#include "tests/adclient/ad_test_images.h"
#include "tests/peers/ad_server.h"
#include "tests/peers/dir_server.h"
#include "tests/peers/http_server.h"
#include "tests/platform_store/scratch.h"

namespace {

// The directory, the default ad server with the remote settings, and an ad
// network serving one banner of the given size and number of frames.
class AdService {
 public:
  AdService(size_t width, size_t height, size_t frames = 1) {
    directory_.AddDirectory(u"/QuarnServers");
    directory_.AddDirectory(u"/QuarnServers/Auth");
    platform::SetSettingOverride("QAV_REGISTRY", folder_ / "registry.reg");
    platform::SetHostProgramPathOverride(folder_ / "game/game.bin");
    platform::SetSettingOverride("QAV_AD_SERVER", web_.Host());
    web_.On("/Bannerkit/Duskhollow/BannerkitRem.cfg", httppeer::Reply(200, "RemoteNote=bench\n"));
    std::vector<adtest::Frame> banner(frames);
    for (size_t i = 0; i < frames; ++i) {
      banner[i].width = width;
      banner[i].height = height;
      banner[i].delay = 10;
      banner[i].rgb = adtest::Noise(width, height, static_cast<unsigned>(7 + i));
    }
    adtest::WriteImage(folder_ / "ad.gif", banner);
    NewBanner(0);
    scratch::WriteText(folder_ / "game/Bannerkit.cfg", "[AdDisplay]\r\nAdServer=127.0.0.1\r\nAdServerPort=" +
                                                          std::to_string(ads_.Port()) + "\r\nAdTag=/adtag\r\n");
    servers_ = directory_.Address();
  }
  ~AdService() {
    platform::SetHostProgramPathOverride("");
    platform::ClearSettingOverride("QAV_AD_SERVER");
    platform::ClearSettingOverride("QAV_REGISTRY");
  }
  // A banner of a new name, so the next start downloads it again.
  void NewBanner(int serial) {
    std::string image = "/img/banner" + std::to_string(serial) + ".gif";
    ads_.OnPage("/adtag", "/click?id=1", image, "Bench");
    ads_.OnImage(image, scratch::ReadText(folder_ / "ad.gif"));
    image_ = image;
  }
  uint16_t WebPort() const { return web_.Port(); }
  uint16_t AdPort() const { return ads_.Port(); }
  const std::string& Image() const { return image_; }
  std::string TempFile() const { return folder_ / "remote.tmp"; }

  bool Start() {
    matchmaker_init_info info = {};
    info.product = "Duskhollow";
    info.server_list = servers_.c_str();
    return matchmaker_init(&info) == 1;
  }
  // Polls the way a game's frame loop does; false after a generous time.
  static bool WaitForPicture() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    void* rgb = nullptr;
    while (matchmaker_ad_rgb_get(&rgb, nullptr, nullptr) != 1) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      matchmaker_ping();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    matchmaker_ad_release();
    return true;
  }

 private:
  scratch::Folder folder_;
  peers::DirServer directory_;
  httppeer::HttpServer web_;
  adpeer::AdServer ads_;
  std::string servers_;
  std::string image_;
};

struct Done {
  platform::Event event{false, false};
  bool ok = false;
  char* data = nullptr;
  int length = 0;
  std::string* copy = nullptr;  // the reply goes here when set
  static void On(bool ok, void* user) {
    auto* done = static_cast<Done*>(user);
    done->ok = ok;
    if (ok && done->copy) done->copy->assign(done->data ? done->data : "", static_cast<size_t>(done->length));
    done->event.Set();
  }
  bool Wait() { return event.Wait(30000) && ok; }
};

// Everything from the start: the remote settings, the ad page and the
// image over the kit on loopback, then decoding and the first export; a
// still banner and a 30-frame one.
void BM_InitToFirstPicture(benchmark::State& state) {
  AdService service(468, 60, static_cast<size_t>(state.range(0)));
  int serial = 0;
  for (auto _ : state) {
    if (!service.Start() || !AdService::WaitForPicture()) {
      state.SkipWithError("no picture");
      break;
    }
    state.PauseTiming();
    matchmaker_exit();
    service.NewBanner(++serial);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InitToFirstPicture)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The start's three downloads, one after another over the kit; the banner's
// reply in bannerReply.
bool ThreeDownloads(const AdService& service, QAVNetCommInterface& net, std::string& bannerReply) {
  const std::string page = "GET /adtag HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string image = "GET " + service.Image() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  Done settings, tag, banner;
  // The download fills a file made for it, as the ad client's does.
  bool ok = platform::CreateNewFile(service.TempFile()) &&
            net.HTTPGet("127.0.0.1", service.WebPort(), "/Bannerkit/Duskhollow/BannerkitRem.cfg",
                        service.TempFile().c_str(), 30000, Done::On, &settings) &&
            settings.Wait();
  platform::DeleteFileA(service.TempFile().c_str());
  ok = ok && net.SendRequest("127.0.0.1", service.AdPort(), page.c_str(), 30000, &tag.data, &tag.length,
                             Done::On, &tag) &&
       tag.Wait();
  // The reply is the operation's until its completion returns: copied there.
  banner.copy = &bannerReply;
  return ok && net.SendRequest("127.0.0.1", service.AdPort(), image.c_str(), 30000, &banner.data, &banner.length,
                               Done::On, &banner) &&
         banner.Wait();
}

// The same three downloads alone over a running kit: what the start-up
// above spends beyond this is the ad client's own.
void BM_DownloadsAlone(benchmark::State& state) {
  AdService service(468, 60, static_cast<size_t>(state.range(0)));
  auto core = std::make_unique<QAVAPI::KitCore>(true, true, false);
  QAVNetCommInterface net;
  std::string banner;
  for (auto _ : state) {
    if (!ThreeDownloads(service, net, banner)) {
      state.SkipWithError("download failed");
      break;
    }
  }
}
BENCHMARK(BM_DownloadsAlone)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The least any start can take: a new kit, the three downloads, and the
// banner's first frame decoded from its file by a player made beforehand.
// No thread of the ad client, no settings, no cache and no game's frame
// loop: what the start-up spends beyond this is the ad client's own.
void BM_StartFloor(benchmark::State& state) {
  AdService service(468, 60, static_cast<size_t>(state.range(0)));
  QAVNetCommInterface net;
  AdImagePlayer player;
  player.Pause(true);
  const std::string file = service.TempFile() + ".gif";
  std::string banner;
  for (auto _ : state) {
    auto core = std::make_unique<QAVAPI::KitCore>(true, true, false);
    size_t body = std::string::npos;
    bool ok = ThreeDownloads(service, net, banner) && (body = banner.find("\r\n\r\n")) != std::string::npos &&
              SaveStringToFile(file, std::string_view(banner).substr(body + 4)) && player.Show(file);
    unsigned char* rgb = nullptr;
    int width = 0, height = 0;
    if (!ok || !player.GetRGBImage(&rgb, &width, &height)) {
      state.SkipWithError("no picture");
      break;
    }
    player.Release(rgb);
    state.PauseTiming();
    core.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartFloor)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_RgbGetRelease(benchmark::State& state) {
  AdService service(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  if (!service.Start() || !AdService::WaitForPicture()) {
    state.SkipWithError("no picture");
    return;
  }
  void* rgb = nullptr;
  int width = 0, height = 0;
  for (auto _ : state) {
    matchmaker_ad_rgb_get(&rgb, &width, &height);
    benchmark::DoNotOptimize(rgb);
    matchmaker_ad_release();
  }
  matchmaker_exit();
}
BENCHMARK(BM_RgbGetRelease)->Args({468, 60})->Args({728, 90})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
