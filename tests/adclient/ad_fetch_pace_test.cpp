// How often the ad client starts an ad fetch when the remote settings ask
// for no pause at all (AdRotation=0). The remote settings stay in the
// process once loaded, so every test here runs with that rotation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "adclient/bannerkit.h"
#include "adclient/qav_net_comm_interface.h"
#include "kit/kit_core.h"
#include "tests/adclient/ad_network_setup.h"
#include "tests/adclient/wait_until.h"
#include "tests/peers/ad_server.h"
#include "tests/peers/http_server.h"
#include "tests/platform_store/scratch.h"

namespace {

constexpr char kRemotePath[] = "/Bannerkit/Game/BannerkitRem.cfg";
constexpr char kTag[] = "/adtag";

// Whatever a window of this many seconds holds, at most one fetch a second
// starts in it: the seconds plus the one at its start.
size_t MostFetchesIn(int64_t windowMs) { return static_cast<size_t>(windowMs / 1000 + 1); }

class FetchPaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
    std::filesystem::create_directories(folder_ / "tmp");
    ASSERT_TRUE(SetUpAdNetwork(folder_.path(), "Game", web_, ads_));
    web_.On(kRemotePath, httppeer::Reply(200, "AdRotation=0\n"));
    core_ = std::make_unique<QAVAPI::KitCore>(true, true, false);
  }
  void TearDown() override {
    kit_.Shutdown();
    core_.reset();
    TearDownAdNetwork();
    unsetenv("TMPDIR");
  }

  // The game's own rotation is the default's: the remote one wins over it.
  void Start(const adpeer::AdServer& ads) {
    WriteAdNetworkSettings(folder_.path(), ads, "AdRotation=30\r\n");
    ASSERT_EQ(0, kit_.Init("Game", &net_, (folder_ / "cache").c_str(), 1));
  }

  // The milliseconds from the first ad request of ads to its last.
  static int64_t TagSpanMs(adpeer::AdServer& ads) {
    bool any = false;
    std::chrono::steady_clock::time_point first, last;
    for (const adpeer::AdRequest& request : ads.Requests()) {
      if (request.target != kTag) continue;
      if (!any || request.arrived < first) first = request.arrived;
      if (!any || request.arrived > last) last = request.arrived;
      any = true;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(last - first).count();
  }

  scratch::Folder folder_;
  httppeer::HttpServer web_;
  adpeer::AdServer ads_;
  std::unique_ptr<QAVAPI::KitCore> core_;
  QAVNetCommInterface net_;
  Bannerkit kit_;
};

// Each ad is shown and the next fetched at once, but a new fetch starts
// at most once a second.
TEST_F(FetchPaceTest, RotationZeroStartsAFetchAtMostOncePerSecond) {
  constexpr int64_t kWindowMs = 10000;
  Start(ads_);
  // The window is whole once a fetch started after it.
  ASSERT_TRUE(WaitUntil([&] { return TagSpanMs(ads_) > kWindowMs; }, 60));
  EXPECT_EQ(0u, kit_.Manager()->Rotation());
  EXPECT_FALSE(kit_.Manager()->Ended());
  kit_.Shutdown();
  size_t most = ads_.MostWithin(kTag, kWindowMs);
  EXPECT_LE(most, MostFetchesIn(kWindowMs));
}

// Failed fetches are retried at the same pace, and five in a row still end
// the thread.
TEST_F(FetchPaceTest, FailedFetchesAreRetriedAtMostOncePerSecond) {
  constexpr int64_t kWindowMs = 3000;
  struct Row {
    const char* name;
    void (*fail)(adpeer::AdServer&);
  } rows[] = {
      {"an error status",
       [](adpeer::AdServer& ads) {
         ads.On(kTag, adpeer::HttpText(500, "Server Error", {"Content-Type: text/html"}, ""));
       }},
      {"a close without a reply", [](adpeer::AdServer& ads) { ads.CloseWithoutData(kTag); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    adpeer::AdServer failing;
    row.fail(failing);
    Start(failing);
    ASSERT_TRUE(WaitUntil([&] { return kit_.Manager()->Ended(); }, 60));
    kit_.Shutdown();
    EXPECT_EQ(5u, failing.CountFor(kTag));
    EXPECT_LE(failing.MostWithin(kTag, kWindowMs), MostFetchesIn(kWindowMs));
  }
}

}  // namespace
