// The ad exports through a running library: the default ad server and the
// ad network are emulated on loopback, the browser is a stand-in.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adclient/ad_config.h"
#include "adclient/ad_manager.h"
#include "adclient/bannerkit.h"
#include "matchmaker/ad_exports.h"
#include "matchmaker/matchmaker.h"
#include "platform/file_system.h"
#include "platform/settings.h"
#include "tests/adclient/ad_network_setup.h"
#include "tests/adclient/stand_in_browser.h"
#include "tests/adclient/wait_until.h"
#include "tests/matchmaker/service_fixture.h"
#include "tests/matchmaker/streaming_exit.h"
#include "tests/peers/ad_server.h"
#include "tests/peers/http_server.h"
#include "tests/platform_store/scratch.h"

namespace {

std::set<std::string> Threads() {
  std::set<std::string> threads;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') threads.insert(entry->d_name);
    }
    closedir(tasks);
  }
  return threads;
}

class AdExportsTest : public mmtest::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(SetUpAdNetwork(folder_.path(), "Duskhollow", web_, ads_));
    WriteAdNetworkSettings(folder_.path(), ads_);
  }
  void TearDown() override {
    ServiceTest::TearDown();
    TearDownAdNetwork();
  }

  // Waits until only the threads of before run: the library left none.
  static bool OnlyThreadsOf(const std::set<std::string>& before) {
    return WaitUntil([&] {
      for (const std::string& thread : Threads()) {
        if (!before.count(thread)) return false;
      }
      return true;
    });
  }

  scratch::Folder folder_;
  httppeer::HttpServer web_;
  adpeer::AdServer ads_;
};

TEST_F(AdExportsTest, AnAdAppearsAndAClickOpensItsLink) {
  StandInBrowser browser(folder_ / "browser");
  std::set<std::string> before = Threads();
  void* rgb = &before;
  int width = -7, height = -7;
  EXPECT_EQ(0, matchmaker_ad_rgb_get(&rgb, &width, &height));
  ASSERT_EQ(1, Start());
  ASSERT_TRUE(WaitUntil([&] {
    matchmaker_ping();
    return matchmaker_ad_rgb_get(&rgb, &width, &height) == 1;
  }));
  EXPECT_EQ(468, width);
  EXPECT_EQ(60, height);
  const auto* pixels = static_cast<const unsigned char*>(rgb);
  EXPECT_EQ(0, pixels[0]);
  EXPECT_EQ(0, pixels[1]);
  EXPECT_EQ(255, pixels[2]);
  EXPECT_EQ(1, matchmaker_ad_release());
  width = height = 0;
  EXPECT_EQ(1, matchmaker_ad_rgb_get(nullptr, &width, &height));
  EXPECT_EQ(468, width);
  EXPECT_EQ(1, matchmaker_ad_release());

  // The game may see the picture a moment before the manager records the ad
  // it belongs to; a click in between has no ad to open.
  ASSERT_TRUE(WaitUntil([] { return mm_ad_client().Manager() && mm_ad_client().Manager()->CurrentAd(); }));
  EXPECT_EQ(1, matchmaker_ad_clicked());
  std::vector<std::string> links = browser.WaitForLinks(1);
  ASSERT_EQ(1u, links.size());
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(ads_.Port()) + "/click?id=1", links[0]);
  // The click's helper process is reaped by the library: no zombie child of
  // the game is left once the launch is over.
  EXPECT_TRUE(WaitUntil(NoChildProcesses));

  matchmaker_exit();
  EXPECT_EQ(0, matchmaker_ad_rgb_get(&rgb, &width, &height));
  EXPECT_EQ(1, matchmaker_ad_clicked());
  EXPECT_TRUE(OnlyThreadsOf(before));
}

// The files the ad cache holds under the game's folder named name.
std::vector<std::string> CachedCopies(const std::string& cache, const std::string& name) {
  std::vector<std::string> copies;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator entry(cache, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->is_regular_file() && entry->path().filename() == name) copies.push_back(scratch::ReadText(entry->path()));
  }
  return copies;
}

// An ad network that answers as a standard HTTP/1.1 server does: a body
// chunked, or cut short of its length by a close. The picture shows, and
// the cache holds exactly the served image. A body without a length cannot
// show that the close cut it: the image that does not decode goes from the
// cache when it fails to show.
TEST_F(AdExportsTest, RepliesFramedByHttpShowTheAd) {
  const std::string image = scratch::ReadText(folder_ / "ad.gif");
  const std::string whole =
      adpeer::HttpText(200, "OK", {"Content-Type: image/gif", "Content-Length: " + std::to_string(image.size())}, image);
  const std::string cut = whole.substr(0, whole.size() - image.size() / 3);
  const struct {
    const char* name;
    std::function<void()> script;
    size_t imageRequests;  // at least
  } cases[] = {
      {"the image chunked",
       [&] {
         ads_.OnPage("/adtag", "/click?id=1", "/img/kestrel.gif", "Buy now");
         ads_.On("/img/kestrel.gif", adpeer::ChunkedHttpText(200, "OK", {"Content-Type: image/gif"}, image, 100));
       },
       1},
      {"the ad page chunked",
       [&] {
         ads_.On("/adtag", adpeer::ChunkedHttpText(200, "OK", {"Content-Type: text/html"},
                                                   adpeer::AdPage("/click?id=1", "/img/kestrel.gif", "Buy now"), 7));
         ads_.OnImage("/img/kestrel.gif", image);
       },
       1},
      {"the image's first reply cut short of its length",
       [&] {
         ads_.OnPage("/adtag", "/click?id=1", "/img/kestrel.gif", "Buy now");
         ads_.OnEach("/img/kestrel.gif", {cut, whole});
       },
       2},
      {"the image's first reply without a length, cut short by the close",
       [&] {
         ads_.OnPage("/adtag", "/click?id=1", "/img/kestrel.gif", "Buy now");
         ads_.OnEach("/img/kestrel.gif",
                     {adpeer::HttpText(200, "OK", {"Content-Type: image/gif"}, image.substr(0, image.size() / 2)),
                      whole});
       },
       2},
  };
  const std::string cache = folder_ / "game/AdCache";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache);
    const size_t asked = ads_.CountFor("/img/kestrel.gif");
    c.script();
    ASSERT_EQ(1, Start());
    void* rgb = nullptr;
    int width = 0, height = 0;
    const bool shown = WaitUntil([&] { return matchmaker_ad_rgb_get(&rgb, &width, &height) == 1; });
    if (shown) {
      EXPECT_EQ(468, width);
      EXPECT_EQ(60, height);
      EXPECT_EQ(255, static_cast<const unsigned char*>(rgb)[2]);
      matchmaker_ad_release();
    }
    matchmaker_exit();
    EXPECT_TRUE(shown);
    EXPECT_EQ(CachedCopies(cache, "kestrel.gif"), std::vector<std::string>{image});
    // Nothing of a cut reply stays: the image is asked for again.
    EXPECT_GE(ads_.CountFor("/img/kestrel.gif") - asked, c.imageRequests);
  }
}

// A picture still handed out at the exit is freed by it (the sanitizers
// would report it otherwise).
TEST_F(AdExportsTest, ExitFreesAPictureStillHeld) {
  ASSERT_EQ(1, Start());
  void* rgb = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return matchmaker_ad_rgb_get(&rgb, nullptr, nullptr) == 1; }));
  matchmaker_exit();
  EXPECT_EQ(1, matchmaker_ad_release());
}

TEST_F(AdExportsTest, ExitDuringAFetchLeavesNoThread) {
  ads_.Silent("/adtag");
  std::set<std::string> before = Threads();
  ASSERT_EQ(1, Start());
  ASSERT_TRUE(ads_.WaitForRequests(1));
  // No ad yet: nothing is written.
  void* rgb = &before;
  int width = -7, height = -7;
  EXPECT_EQ(0, matchmaker_ad_rgb_get(&rgb, &width, &height));
  EXPECT_EQ(&before, rgb);
  EXPECT_EQ(-7, width);
  EXPECT_EQ(-7, height);
  EXPECT_EQ(1, matchmaker_ad_release());
  matchmaker_exit();
  EXPECT_TRUE(OnlyThreadsOf(before));
  // A new start runs the ad client again.
  ads_.OnPage("/adtag", "/click?id=1", "/img/ad1.gif", "Buy now");
  ASSERT_EQ(1, Start());
  ASSERT_TRUE(WaitUntil([&] { return matchmaker_ad_rgb_get(&rgb, nullptr, nullptr) == 1; }));
  matchmaker_ad_release();
  matchmaker_exit();
  EXPECT_TRUE(OnlyThreadsOf(before));
}

// Every request fails at once and the manager retries: the exit lands
// somewhere in that storm, and nothing reaches the stopped kit.
TEST_F(AdExportsTest, ExitDuringARetryStormLeavesNoThread) {
  ads_.CloseWithoutData("/adtag");
  std::set<std::string> before = Threads();
  for (size_t round = 1; round <= 3; ++round) {
    ASSERT_EQ(1, Start());
    ASSERT_TRUE(ads_.WaitForRequests(round));
    matchmaker_exit();
  }
  EXPECT_TRUE(OnlyThreadsOf(before));
}

// A failed fetch is retried only after a pause: an exit then ends the pause
// instead of waiting it out.
TEST_F(AdExportsTest, ExitInThePauseBeforeARetryIsPrompt) {
  ads_.CloseWithoutData("/adtag");
  std::set<std::string> before = Threads();
  ASSERT_EQ(1, Start());
  ASSERT_TRUE(ads_.WaitForRequests(1));
  const auto begin = std::chrono::steady_clock::now();
  matchmaker_exit();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count(),
            kPromptExitMs);
  EXPECT_TRUE(OnlyThreadsOf(before));
}

// The settings download from a server that streams header lines or a body
// without end: the exit cancels it instead of waiting for its time-out.
TEST_F(AdExportsTest, ExitDuringAStreamingSettingsDownloadIsPrompt) {
  for (bool head : {true, false}) {
    web_.On("/Bannerkit/Duskhollow/BannerkitRem.cfg", EndlessReply(head));
    EXPECT_LT(ExitWhileStreamingMs(web_, [this] { return Start(); }), kPromptExitMs) << (head ? "head" : "body");
  }
}

}  // namespace
