// The ad client's own files ("Bannerkit.cfg", the remote settings file,
// cached and downloaded images) when something else sits at their path: a
// named pipe or a folder is refused at once, never waited on, and a link
// is never written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adclient/ad_config.h"
#include "adclient/ad_image_player.h"
#include "adclient/path_util.h"
#include "platform/file_system.h"
#include "platform/settings.h"
#include "tests/platform_store/scratch.h"

namespace {

enum class Planted { kPipe, kFolder, kLinkToFile };

// Runs action on a thread of its own: empty when it has not returned within
// the guard. A thread blocked on a pipe is left behind; the process ends it.
std::optional<bool> ReturnsWithin(std::function<bool()> action, int seconds = 20) {
  auto result = std::make_shared<std::promise<bool>>();
  std::future<bool> done = result->get_future();
  std::thread([result, action] { result->set_value(action()); }).detach();
  if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) return std::nullopt;
  return done.get();
}

class AdFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetSettingOverride("QAV_REGISTRY", folder_ / "registry.reg");
    platform::SetHostProgramPathOverride(folder_ / "game/game.bin");
    scratch::WriteText(folder_ / "game/game.bin", "");
    scratch::WriteText(target_, "untouched");
  }
  void TearDown() override {
    AdConfigClose();
    platform::SetHostProgramPathOverride("");
    platform::ClearSettingOverride("QAV_REGISTRY");
  }

  void Plant(Planted what, const std::string& path) {
    switch (what) {
      case Planted::kPipe:
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        break;
      case Planted::kFolder:
        ASSERT_TRUE(platform::CreateDirectoryA(path.c_str()));
        break;
      case Planted::kLinkToFile:
        ASSERT_EQ(0, symlink(target_.c_str(), path.c_str()));
        break;
    }
  }

  scratch::Folder folder_;
  std::string target_ = folder_ / "outside.txt";
};

TEST_F(AdFilesTest, OnlyRegularFilesAreReadAndNoLinkIsWrittenThrough) {
  struct Row {
    const char* name;
    const char* file;  // in the game folder
    Planted planted;
    std::function<bool(const std::string& path)> action;  // true: the file was used
  };
  AdImagePlayer player;
  auto localSetting = [](const std::string&) {
    AdConfigOpen();
    std::string tag;
    AdConfigGetString("PlantedTag", "none", tag);
    return tag != "none";
  };
  auto remoteSettings = [](const std::string& path) { return AdConfigLoadRemote(path, 1 << 20); };
  auto cachedImage = [&player](const std::string& path) { return player.Show(path); };
  auto savedImage = [](const std::string& path) { return SaveStringToFile(path, "GIF89a"); };
  const std::vector<Row> rows = {
      {"Bannerkit.cfg a pipe", "Bannerkit.cfg", Planted::kPipe, localSetting},
      {"Bannerkit.cfg a folder", "Bannerkit.cfg", Planted::kFolder, localSetting},
      {"remote settings a pipe", "BannerkitRem.cfg", Planted::kPipe, remoteSettings},
      {"remote settings a folder", "BannerkitRem.cfg", Planted::kFolder, remoteSettings},
      {"cached image a pipe", "ad.gif", Planted::kPipe, cachedImage},
      {"cached image a folder", "ad.gif", Planted::kFolder, cachedImage},
      {"downloaded image onto a pipe", "ad.gif", Planted::kPipe, savedImage},
      {"downloaded image onto a link", "ad.gif", Planted::kLinkToFile, savedImage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder_ / ("game/" + std::string(row.file));
    Plant(row.planted, path);
    std::optional<bool> used = ReturnsWithin([action = row.action, path] { return action(path); });
    ASSERT_TRUE(used.has_value()) << "still waiting on the file";
    EXPECT_FALSE(*used);
    EXPECT_EQ("untouched", scratch::ReadText(target_));
    struct stat info {};
    EXPECT_EQ(0, lstat(path.c_str(), &info)) << "what was planted stays";
    if (row.planted == Planted::kFolder)
      platform::RemoveDirectoryA(path.c_str());
    else
      platform::DeleteFileA(path.c_str());
    AdConfigClose();
  }
}

}  // namespace
