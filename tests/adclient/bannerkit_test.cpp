#include "adclient/bannerkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/file_system.h"
#include "platform/settings.h"
#include "tests/adclient/fake_net_comm.h"
#include "tests/adclient/wait_until.h"
#include "tests/platform_store/scratch.h"

namespace {

class BannerkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetSettingOverride("QAV_REGISTRY", folder_ / "registry.reg");
    // A folder that can be written keeps the cache in "AdCache" beside the program.
    std::filesystem::create_directories(folder_ / "game");
    platform::SetHostProgramPathOverride(folder_ / "game/game.bin");
  }
  void TearDown() override {
    platform::SetHostProgramPathOverride("");
    platform::ClearSettingOverride("QAV_REGISTRY");
  }
  scratch::Folder folder_;
};

TEST_F(BannerkitTest, CallsBeforeAndAfterARun) {
  AdInterface ads;
  unsigned char* rgb = reinterpret_cast<unsigned char*>(&ads);
  int width = -1, height = -1;
  EXPECT_EQ(2, ads.GetRGBImage(&rgb, &width, &height));
  EXPECT_EQ(nullptr, rgb);
  EXPECT_EQ(2, ads.AdClicked(5));
  EXPECT_EQ(1, ads.Init(nullptr, nullptr, 1));
  EXPECT_FALSE(ads.IsInitialised());
  EXPECT_EQ(nullptr, ads.Player());

  // Without a kit the remote settings cannot be fetched: no ad ever shows.
  ASSERT_EQ(0, ads.Init("Game", nullptr, 1));
  ASSERT_TRUE(WaitUntil([&] { return ads.Manager()->Ended(); }));
  rgb = reinterpret_cast<unsigned char*>(&ads);
  EXPECT_EQ(1, ads.GetRGBImage(&rgb, &width, &height));
  EXPECT_EQ(nullptr, rgb);
  EXPECT_EQ(-1, width);
  EXPECT_EQ(-1, height);
  EXPECT_EQ(0, ads.AdClicked(5));
  EXPECT_EQ(0, ads.Shutdown());
  ads.ReleaseRGBImage(reinterpret_cast<unsigned char*>(&ads));
  EXPECT_EQ(2, ads.AdClicked(5));
  // A second run after the first.
  ASSERT_EQ(0, ads.Init("Game", (folder_ / "cache").c_str(), 3));
  // Destroyed while running: it shuts down before its network goes.
}

// The default cache folder is "AdCache" in the host program's folder.
TEST_F(BannerkitTest, DefaultCacheFolderAndNoHostFolder) {
  FakeNetComm net;
  net.Add("HTTP/1.1 404 Not Found\r\n\r\n");
  Bannerkit kit;
  ASSERT_EQ(0, kit.Init("Game", &net, nullptr, 1));
  ASSERT_TRUE(WaitUntil([&] { return kit.Manager()->Ended(); }));
  kit.Shutdown();
  EXPECT_EQ(1, kit.Init("Game", nullptr, nullptr, 1));
  platform::SetHostProgramPathOverride("relative");
  EXPECT_EQ(1, kit.Init("Game", &net, nullptr, 1));
  EXPECT_FALSE(kit.IsInitialised());
}

}  // namespace
