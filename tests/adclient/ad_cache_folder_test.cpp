// The ad cache of a program whose folder the player cannot write goes to
// the player's own cache folder. Root can write any folder, so a root run
// plays the player as "nobody".
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform_store/scratch.h"

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kProgram = "duskhollow";

class AdCacheFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) return;
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    if (!nobody || !nogroup || access(kSetpriv, X_OK) != 0) {
      GTEST_SKIP() << "running as root without setpriv or the user nobody and group nogroup: "
                      "no unprivileged user to play the player";
    }
    asNobody_ = true;
    uid_ = nobody->pw_uid;
    gid_ = nogroup->gr_gid;
  }

  // The player's own folder, or the program's, made writable for the player.
  void GiveToPlayer(const std::string& folder) {
    if (asNobody_) {
      ASSERT_EQ(0, chown(folder.c_str(), uid_, gid_));
    } else {
      ASSERT_EQ(0, chmod(folder.c_str(), 0755));
    }
  }
  // What the player may not write (a non-root owner loses its own write bit).
  void KeepFromPlayer(const std::string& folder) {
    if (!asNobody_) {
      ASSERT_EQ(0, chmod(folder.c_str(), 0555));
    }
  }

  scratch::Outcome RunProbe(const std::string& program, const std::vector<std::string>& env) {
    if (!asNobody_) return scratch::Run(program, {}, env);
    return scratch::Run(kSetpriv, {"--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                                   "--clear-groups", program},
                        env);
  }

  bool asNobody_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(AdCacheFolderTest, AProgramFolderThePlayerCannotWriteSendsTheCacheToThePlayersFolder) {
  struct Case {
    const char* what;
    bool programFolderWritable;
    bool adCacheThereWritable;  // "AdCache" made beforehand, the player's own
    bool xdgCacheHome;
    const char* expected;  // under the scratch folder
  };
  const Case cases[] = {
      {"writable program folder", true, false, true, "/game/AdCache"},
      {"read-only program folder", false, false, true, "/player/cache/qav/duskhollow/AdCache"},
      {"read-only program folder, no XDG_CACHE_HOME", false, false, false,
       "/player/home/.cache/qav/duskhollow/AdCache"},
      {"read-only program folder with the player's own AdCache", false, true, true, "/game/AdCache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch::Folder root;
    ASSERT_EQ(0, chmod(root.path().c_str(), 0755));
    const std::string game = root / "game";
    const std::string player = root / "player";
    std::filesystem::create_directories(game);
    std::filesystem::create_directories(player + "/home");
    const std::string program = game + "/" + kProgram;
    std::filesystem::copy_file(AD_CACHE_PROBE_PATH, program);
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    if (c.adCacheThereWritable) {
      std::filesystem::create_directory(game + "/AdCache");
      GiveToPlayer(game + "/AdCache");
    }
    for (const std::string& folder : {player, player + "/home"}) GiveToPlayer(folder);
    if (c.programFolderWritable) {
      GiveToPlayer(game);
    } else {
      KeepFromPlayer(game);
    }

    const scratch::Outcome outcome =
        RunProbe(program, {"XDG_CACHE_HOME=" + (c.xdgCacheHome ? player + "/cache" : std::string()),
                           "HOME=" + player + "/home", "TMPDIR=" + player, "QAV_REGISTRY=" + player + "/registry.reg"});
    const std::string expected = root.path() + c.expected;
    EXPECT_EQ(0, outcome.status) << outcome.output;
    EXPECT_NE(outcome.output.find("Bannerkit: ad cache in " + expected + "\n"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("cached " + expected + "/png/banner.png\n"), std::string::npos) << outcome.output;
    EXPECT_EQ(scratch::ReadText(expected + "/png/banner.png"), "picture bytes");
    EXPECT_EQ(scratch::Exists(game + "/AdCache"), c.programFolderWritable || c.adCacheThereWritable);
    chmod(game.c_str(), 0755);
  }
}

}  // namespace
