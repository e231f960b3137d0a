// Cachesweep's walk run in-process: folders swapped for links while it
// runs, and trees deeper than it may hold folders open.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "platform/settings.h"
#include "sweeper/sweep.h"
#include "tests/platform_store/scratch.h"

namespace {

// Standard output replaced by a stream that hands every line to a callback
// as it is printed, so a test can act between naming a file and deleting it.
class LineTap {
 public:
  explicit LineTap(std::function<void(const std::string&)> onLine) : onLine_(std::move(onLine)) {
    cookie_io_functions_t io{};
    io.write = &LineTap::Write;
    tap_ = fopencookie(this, "w", io);
    setvbuf(tap_, nullptr, _IOLBF, 4096);
    std::fflush(stdout);
    saved_ = stdout;
    stdout = tap_;
  }
  ~LineTap() {
    std::fflush(stdout);
    stdout = saved_;
    std::fclose(tap_);
  }
  LineTap(const LineTap&) = delete;
  LineTap& operator=(const LineTap&) = delete;
  const std::string& Text() const { return text_; }

 private:
  static ssize_t Write(void* self, const char* data, size_t size) {
    auto* tap = static_cast<LineTap*>(self);
    tap->text_.append(data, size);
    size_t end;
    while ((end = tap->text_.find('\n', tap->handed_)) != std::string::npos) {
      tap->onLine_(tap->text_.substr(tap->handed_, end - tap->handed_));
      tap->handed_ = end + 1;
    }
    return static_cast<ssize_t>(size);
  }

  std::function<void(const std::string&)> onLine_;
  std::string text_;
  size_t handed_ = 0;
  FILE* tap_ = nullptr;
  FILE* saved_ = nullptr;
};

int Sweep(const std::vector<const char*>& words) {
  std::vector<const char*> argv{"cachesweep"};
  argv.insert(argv.end(), words.begin(), words.end());
  return cachesweep::RunCachesweep(static_cast<int>(argv.size()), argv.data());
}

class SweepWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch::WriteText(registry_, "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Duskhollow]\n\"installed_to\"=\"" +
                                      install_ + "\"\n");
    platform::SetSettingOverride("QAV_REGISTRY", registry_);
  }
  void TearDown() override { platform::ClearSettingOverride("QAV_REGISTRY"); }

  // When the sweep names file `trigger`, the folder holding it (relative to
  // the install folder) is moved aside and a link to `outside` takes its name.
  void SwapForLinkOn(const std::string& trigger, const std::string& folder, const std::string& outside) {
    swapped_ = false;
    trigger_ = "Deleting File: " + trigger;
    folder_ = install_ + folder;
    outside_ = outside;
  }
  void OnLine(const std::string& line) {
    if (swapped_ || line != trigger_) return;
    swapped_ = true;
    ASSERT_EQ(0, rename(folder_.c_str(), (folder_ + ".moved").c_str()));
    ASSERT_EQ(0, symlink(outside_.c_str(), folder_.c_str()));
  }

  scratch::Folder scratch_;
  scratch::Folder outside_folder_;
  std::string install_ = scratch_ / "game/";
  std::string registry_ = scratch_ / "registry.reg";
  bool swapped_ = false;
  std::string trigger_, folder_, outside_;
};

// Each case swaps a folder on the way to the file being deleted: the file's
// own folder, or one further up.
TEST_F(SweepWalkTest, FolderSwappedForALinkMidwayKeepsWhatTheLinkPointsTo) {
  struct Case {
    const char* operation;
    const char* swapped;  // relative to the install folder
    const char* below;    // from the swapped folder to the victim's folder
  };
  const Case cases[] = {
      {"-proto", "data/proto/sub", ""},
      {"-proto", "data/proto/sub", "deeper/"},
      {"-root", "top", "deeper/"},
      {"-mod", "modules/other", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.swapped + "/" + c.below);
    const std::string outside = outside_folder_ / c.swapped;
    scratch::WriteText(install_ + c.swapped + "/" + c.below + "victim.txt", "ours");
    scratch::WriteText(outside + "/" + c.below + "victim.txt", "theirs");
    SwapForLinkOn("victim.txt", c.swapped, outside);
    {
      LineTap tap([this](const std::string& line) { OnLine(line); });
      EXPECT_EQ(0, Sweep({c.operation, "-g"}));
    }
    EXPECT_TRUE(swapped_);
    EXPECT_EQ("theirs", scratch::ReadText(outside + "/" + c.below + "victim.txt"));
    EXPECT_TRUE(scratch::Exists(outside + "/" + c.below)) << "no folder behind the link is removed";
    std::filesystem::remove_all(install_);
  }
}

// Deeper than the open-file limit allows folders to be held open at once:
// each level is still emptied and removed.
TEST_F(SweepWalkTest, TreeDeeperThanTheOpenFileLimitIsCleared) {
  struct rlimit before;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &before));
  std::string deep = "data/proto";
  for (int level = 0; level < 400; ++level) deep += level % 50 == 0 ? "/sub" : "/d";
  scratch::WriteText(install_ + deep + "/deepest.pro", "x");
  scratch::WriteText(install_ + "data/proto/sub/d/beside.pro", "x");
  scratch::WriteText(install_ + "data/players/slot", "x");
  scratch::WriteText(install_ + "Duskhollow.cfg", "x");
  struct rlimit lowered = before;
  lowered.rlim_cur = 128;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));
  std::multiset<std::string> lines;
  {
    LineTap tap([&](const std::string& line) { lines.insert(line); });
    EXPECT_EQ(0, Sweep({"-proto", "-g"}));
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &before));
  }
  EXPECT_EQ((std::multiset<std::string>{"Deleting File: deepest.pro", "Deleting File: beside.pro",
                                         "Deleting File: slot"}),
            lines);
  EXPECT_FALSE(scratch::Exists(install_ + "data"));
}

}  // namespace
