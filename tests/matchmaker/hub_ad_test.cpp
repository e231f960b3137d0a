// Lobbyhub's ad exports: the ad client runs under the fixed product name
// "TestProduct", whatever product the game names, and shows and clicks its
// ads like Lobbylink's.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "matchmaker/lobbyhub.h"
#include "platform/file_system.h"
#include "platform/settings.h"
#include "tests/adclient/ad_test_images.h"
#include "tests/adclient/stand_in_browser.h"
#include "tests/matchmaker/service_fixture.h"
#include "tests/peers/ad_server.h"
#include "tests/peers/http_server.h"
#include "tests/platform_store/scratch.h"

namespace {

bool WaitUntil(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class HubAdTest : public mmtest::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    platform::SetSettingOverride("QAV_REGISTRY", folder_ / "registry.reg");
    platform::SetHostProgramPathOverride(folder_ / "game/game.bin");
    platform::SetSettingOverride("QAV_AD_SERVER", web_.Host());
    web_.On(std::string("/Bannerkit/") + mmtest::kProduct + "/BannerkitRem.cfg", httppeer::Reply(200, "Note=game\n"));
    web_.On("/Bannerkit/TestProduct/BannerkitRem.cfg", httppeer::Reply(200, "Note=fixed\n"));
    adtest::Frame banner;
    banner.width = 468;
    banner.height = 60;
    banner.color = adtest::kBlue;
    ASSERT_TRUE(adtest::WriteImage(folder_ / "ad.gif", {banner}));
    ads_.OnPage("/adtag", "/click?id=1", "/img/ad1.gif", "Buy now");
    ads_.OnImage("/img/ad1.gif", scratch::ReadText(folder_ / "ad.gif"));
    scratch::WriteText(folder_ / "game/Bannerkit.cfg", "[AdDisplay]\r\nAdServer=127.0.0.1\r\nAdServerPort=" +
                                                          std::to_string(ads_.Port()) + "\r\nAdTag=/adtag\r\n");
  }
  void TearDown() override {
    ServiceTest::TearDown();
    platform::SetHostProgramPathOverride("");
    platform::ClearSettingOverride("QAV_AD_SERVER");
    platform::ClearSettingOverride("QAV_REGISTRY");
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

}  // namespace
