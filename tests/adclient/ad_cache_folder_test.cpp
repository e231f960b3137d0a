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

  // root/game with the probe as the program, and root/player with its
  // home, given to the player; the program folder's rights come last.
  void Prepare(const std::string& root) {
    ASSERT_EQ(0, chmod(root.c_str(), 0755));
    std::filesystem::create_directories(root + "/game");
    std::filesystem::create_directories(root + "/player/home");
    const std::string program = root + "/game/" + kProgram;
    std::filesystem::copy_file(AD_CACHE_PROBE_PATH, program);
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    for (const std::string& folder : {root + "/player", root + "/player/home"}) GiveToPlayer(folder);
  }
  void SetProgramFolder(const std::string& root, bool writable) {
    if (writable) {
      GiveToPlayer(root + "/game");
    } else {
      KeepFromPlayer(root + "/game");
    }
  }
  scratch::Outcome RunProbeIn(const std::string& root, bool xdgCacheHome) {
    const std::string player = root + "/player";
    return RunProbe(root + "/game/" + kProgram,
                    {"XDG_CACHE_HOME=" + (xdgCacheHome ? player + "/cache" : std::string()), "HOME=" + player + "/home",
                     "TMPDIR=" + player, "QAV_REGISTRY=" + player + "/registry.reg"});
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
    Prepare(root.path());
    const std::string game = root / "game";
    if (c.adCacheThereWritable) {
      std::filesystem::create_directory(game + "/AdCache");
      GiveToPlayer(game + "/AdCache");
    }
    SetProgramFolder(root.path(), c.programFolderWritable);

    const scratch::Outcome outcome = RunProbeIn(root.path(), c.xdgCacheHome);
    const std::string expected = root.path() + c.expected;
    EXPECT_EQ(0, outcome.status) << outcome.output;
    EXPECT_NE(outcome.output.find("Bannerkit: ad cache in " + expected + "\n"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("cached " + expected + "/png/banner.png\n"), std::string::npos) << outcome.output;
    EXPECT_EQ(scratch::ReadText(expected + "/png/banner.png"), "picture bytes");
    EXPECT_EQ(scratch::Exists(game + "/AdCache"), c.programFolderWritable || c.adCacheThereWritable);
    chmod(game.c_str(), 0755);
  }
}

// Something at a cache folder's place where the player cannot make a file:
// the next place is taken, and with none left the cache is plainly off.
TEST_F(AdCacheFolderTest, AFolderIsChosenOnlyWhereAFileCanBeMadeInIt) {
  enum class Blocker { kFile, kReadOnlyFolder, kDanglingLink };
  struct Case {
    const char* what;
    bool inProgramFolder;  // else in the player's folder, the program's being read-only
    Blocker blocker;
    const char* expected;  // under the scratch folder; null: no ad cache
  };
  const char* playerCache = "/player/cache/qav/duskhollow/AdCache";
  const Case cases[] = {
      {"file in the program folder", true, Blocker::kFile, playerCache},
      {"read-only folder in the program folder", true, Blocker::kReadOnlyFolder, playerCache},
      {"dangling link in the program folder", true, Blocker::kDanglingLink, playerCache},
      {"file in the player's folder", false, Blocker::kFile, nullptr},
      {"read-only folder in the player's folder", false, Blocker::kReadOnlyFolder, nullptr},
      {"dangling link in the player's folder", false, Blocker::kDanglingLink, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch::Folder root;
    Prepare(root.path());
    const std::string blocked = c.inProgramFolder ? root / "game/AdCache" : root.path() + playerCache;
    if (!c.inProgramFolder) {
      for (const char* folder : {"/player/cache", "/player/cache/qav", "/player/cache/qav/duskhollow"}) {
        std::filesystem::create_directory(root.path() + folder);
        GiveToPlayer(root.path() + folder);
      }
    }
    switch (c.blocker) {
      case Blocker::kFile:
        // The player's own, with every right: still no folder.
        scratch::WriteText(blocked, "");
        GiveToPlayer(blocked);
        ASSERT_EQ(0, chmod(blocked.c_str(), 0755));
        break;
      case Blocker::kReadOnlyFolder:
        std::filesystem::create_directory(blocked);
        KeepFromPlayer(blocked);
        break;
      case Blocker::kDanglingLink:
        std::filesystem::create_symlink(root / "nowhere", blocked);
        break;
    }
    SetProgramFolder(root.path(), c.inProgramFolder);

    const scratch::Outcome outcome = RunProbeIn(root.path(), true);
    if (c.expected) {
      const std::string expected = root.path() + c.expected;
      EXPECT_EQ(0, outcome.status) << outcome.output;
      EXPECT_NE(outcome.output.find("Bannerkit: ad cache in " + expected + "\n"), std::string::npos)
          << outcome.output;
      EXPECT_EQ(scratch::ReadText(expected + "/png/banner.png"), "picture bytes");
      // The file that tried the folder is gone.
      std::vector<std::string> left;
      for (const auto& item : std::filesystem::directory_iterator(expected)) left.push_back(item.path().filename());
      EXPECT_EQ(std::vector<std::string>{"png"}, left);
    } else {
      EXPECT_EQ(1, outcome.status) << outcome.output;
      EXPECT_NE(outcome.output.find("Bannerkit: no ad cache"), std::string::npos) << outcome.output;
      EXPECT_EQ(outcome.output.find("ad cache in"), std::string::npos) << outcome.output;
    }
    chmod((root / "game").c_str(), 0755);
  }
}

}  // namespace
