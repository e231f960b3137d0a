// Lobbyhub's ad exports: the ad client runs under the fixed product name
// "TestProduct", whatever product the game names, and shows and clicks its
// ads like Lobbylink's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adclient/ad_manager.h"
#include "adclient/bannerkit.h"
#include "matchmaker/ad_exports.h"
#include "matchmaker/lobbyhub.h"
#include "tests/adclient/ad_network_setup.h"
#include "tests/adclient/stand_in_browser.h"
#include "tests/adclient/wait_until.h"
#include "tests/matchmaker/service_fixture.h"
#include "tests/matchmaker/streaming_exit.h"

namespace {

class HubAdTest : public mmtest::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(SetUpAdNetwork(folder_.path(), "TestProduct", web_, ads_));
    web_.On(std::string("/Bannerkit/") + mmtest::kProduct + "/BannerkitRem.cfg", httppeer::Reply(200, "Note=game\n"));
    WriteAdNetworkSettings(folder_.path(), ads_);
  }
  void TearDown() override {
    ServiceTest::TearDown();
    TearDownAdNetwork();
  }

  scratch::Folder folder_;
  httppeer::HttpServer web_;
  adpeer::AdServer ads_;
};

TEST_F(HubAdTest, AdsRunUnderTheFixedProductAndAClickOpensTheLink) {
  StandInBrowser browser(folder_ / "browser");
  ASSERT_EQ(1, Start());
  void* rgb = nullptr;
  int width = 0, height = 0;
  ASSERT_TRUE(WaitUntil([&] {
    matchmaker_ping();
    return matchmaker_ad_rgb_get(&rgb, &width, &height) == 1;
  }));
  EXPECT_EQ(468, width);
  EXPECT_EQ(60, height);
  const auto* pixels = static_cast<const unsigned char*>(rgb);
  EXPECT_EQ(255, pixels[2]);
  EXPECT_EQ(1, matchmaker_ad_release());

  // The remote settings were asked for under the fixed name only.
  bool fixed = false;
  for (const httppeer::HttpRequest& request : web_.Requests()) {
    EXPECT_EQ(std::string::npos, request.target.find(mmtest::kProduct)) << request.target;
    if (request.target == "/Bannerkit/TestProduct/BannerkitRem.cfg") fixed = true;
  }
  EXPECT_TRUE(fixed);

  // The game may see the picture a moment before the manager records the ad
  // it belongs to; a click in between has no ad to open.
  ASSERT_TRUE(WaitUntil([] { return mm_ad_client().Manager() && mm_ad_client().Manager()->CurrentAd(); }));
  EXPECT_EQ(1, matchmaker_ad_clicked());
  std::vector<std::string> links = browser.WaitForLinks(1);
  ASSERT_EQ(1u, links.size());
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(ads_.Port()) + "/click?id=1", links[0]);

  // A picture still held at the exit is freed by it.
  ASSERT_EQ(1, matchmaker_ad_rgb_get(&rgb, nullptr, nullptr));
  matchmaker_exit();
  EXPECT_EQ(0, matchmaker_ad_rgb_get(&rgb, &width, &height));
  EXPECT_EQ(1, matchmaker_ad_release());
}

// The settings download from a server that streams header lines or a body
// without end: the exit cancels it instead of waiting for its time-out.
TEST_F(HubAdTest, ExitDuringAStreamingSettingsDownloadIsPrompt) {
  for (bool head : {true, false}) {
    web_.On("/Bannerkit/TestProduct/BannerkitRem.cfg", EndlessReply(head));
    EXPECT_LT(ExitWhileStreamingMs(web_, [this] { return Start(); }), kPromptExitMs) << (head ? "head" : "body");
  }
}

}  // namespace
