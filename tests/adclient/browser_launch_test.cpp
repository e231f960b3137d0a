/*
 * Tests FindDefaultBrowser and OpenURLInBrowser against a registry store of the test's own, set
 * through QAV_REGISTRY, and a shell script used as the browser. Each test registers an .html class
 * and its open command, or leaves the store empty. It then checks which program is found, or that
 * the script recorded exactly the expected argument vectors.
 */
#include "adclient/browser_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "adclient/registry_key.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "tests/platform_store/scratch.h"

using namespace platform;

namespace {

// A registry store of its own and a stand-in browser that records each
// argument vector (NUL-separated) in a file of its own.
class BrowserLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSettingOverride("QAV_REGISTRY", folder_ / "registry.reg");
    // The script writes $0 and every argument, each ended by a NUL, to a file named by its process
    // id, then renames it, so Records never reads a half-written file.
    scratch::WriteText(browser_,
                       "#!/bin/sh\n"
                       "dir='" + folder_.path() + "'\n"
                       "printf '%s\\0' \"$0\" \"$@\" > \"$dir/record.part.$$\"\n"
                       "mv \"$dir/record.part.$$\" \"$dir/record.$$\"\n");
    chmod(browser_.c_str(), 0755);
  }
  void TearDown() override { ClearSettingOverride("QAV_REGISTRY"); }

  // Points .html at className and, when command is given, sets that class's open command; with
  // null the class has no command.
  static void Register(const char* className, const char* command) {
    RegistryKey html;
    ASSERT_TRUE(html.Open(".html", HKEY_CLASSES_ROOT, true, true));
    ASSERT_TRUE(html.SetString("", className));
    if (command == nullptr) return;
    RegistryKey open;
    ASSERT_TRUE(open.Open(std::string(className) + "\\shell\\open\\command", HKEY_CLASSES_ROOT, true, true));
    ASSERT_TRUE(open.SetString("", command));
  }

  std::vector<std::string> Records() {
    std::vector<std::string> records;
    for (const auto& item : std::filesystem::directory_iterator(folder_.path())) {
      if (item.path().filename().string().rfind("record.", 0) == 0 &&
          item.path().filename().string().find("part") == std::string::npos) {
        records.push_back(scratch::ReadText(item.path().string()));
      }
    }
    return records;
  }

  // Waits generously for count records.
  std::vector<std::string> WaitForRecords(size_t count) {
    // The browser runs as its own process and may finish after the launch returns, so this polls
    // up to 3000 times at 10 ms, about 30 seconds.
    for (int i = 0; i < 3000 && Records().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Records();
  }

  static std::string Argv(const std::vector<std::string>& args) {
    std::string text;
    // Matches the script's output, for example {a, b} gives a, NUL, b, NUL.
    for (const auto& arg : args) text += arg + '\0';
    return text;
  }

  scratch::Folder folder_;
  std::string browser_ = folder_ / "web browser.sh";
};

TEST_F(BrowserLaunchTest, FindsTheProgramOfTheOpenCommand) {
  const std::string plain = folder_ / "plainbrowser";
  scratch::WriteText(plain, "");
  struct Case {
    std::string name;
    std::string command;
    std::string expected;  // empty: none found
  };
  // A quoted program ends at its closing quote, or at the end when unclosed, and must exist. An
  // unquoted one ends at a space or quotation mark. A program with nothing after it finds nothing.
  const std::vector<Case> cases = {
      {"quoted with options", "\"" + browser_ + "\" -nohome", browser_},
      {"quoted to the end", "\"" + browser_, browser_},
      {"quoted but absent", "\"" + folder_ / "absent browser" + "\" %1", ""},
      {"unquoted with placeholder", plain + " %1", plain},
      {"unquoted up to a quotation mark", plain + "\"%1\"", plain},
      {"program alone", plain, ""},
      {"empty command", "", ""},
      {"empty quoted program", "\"\" %1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Register("webfile", c.command.c_str());
    // Starts as "stale" to show the output is overwritten, with an empty string when nothing is
    // found.
    char out[260] = "stale";
    EXPECT_EQ(!c.expected.empty(), FindDefaultBrowser(out, sizeof out));
    EXPECT_EQ(c.expected, out);
  }
}

TEST_F(BrowserLaunchTest, MissingKeysFindNoBrowser) {
  char out[260] = "stale";
  // A store without an association of its own has the built-in one.
  EXPECT_TRUE(FindDefaultBrowser(out, sizeof out));
  EXPECT_STREQ("xdg-open", out);
  Register("noCommandClass", nullptr);
  // A class with no open command clears out and finds nothing, and opening a link then launches
  // nothing.
  EXPECT_FALSE(FindDefaultBrowser(out, sizeof out));
  EXPECT_STREQ("", out);
  EXPECT_EQ(0, OpenURLInBrowser("http://ads.example/", 5));
}

// A fresh desktop: no association in the store, so the built-in one starts
// xdg-open from PATH with the link as its one argument. A relative PATH
// entry holding an xdg-open of its own is never used.
TEST_F(BrowserLaunchTest, BuiltInAssociationStartsXdgOpenFromThePath) {
  const std::string bin = folder_ / "bin";
  const std::string relative = folder_ / "relative";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(relative);
  // The copy under bin records its arguments; the xdg-open under relative only touches
  // record.wrong, which Records would also count.
  std::filesystem::copy_file(browser_, bin + "/xdg-open");
  scratch::WriteText(relative + "/xdg-open", "#!/bin/sh\ntouch '" + folder_.path() + "/record.wrong'\n");
  chmod(relative.c_str(), 0755);
  chmod((relative + "/xdg-open").c_str(), 0755);
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  const std::string cwd = std::filesystem::current_path();
  // From the scratch folder, the relative PATH entry would resolve to that other xdg-open if it
  // were searched.
  std::filesystem::current_path(folder_.path());
  setenv("PATH", ("relative:" + bin + ":" + saved).c_str(), 1);
  const std::string link = "https://ads.example/click?id=7&x=$(id)";
  int opened = OpenURLInBrowser(link.c_str(), 5);
  setenv("PATH", saved.c_str(), 1);
  std::filesystem::current_path(cwd);
  ASSERT_EQ(1, opened);
  std::vector<std::string> records = WaitForRecords(1);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(Argv({bin + "/xdg-open", link}), records[0]);
}

TEST_F(BrowserLaunchTest, BrowserGetsExactlyTheLinkAndRefusedLinksLaunchNothing) {
  Register("webfile", ("\"" + browser_ + "\" -nohome \"%1\"").c_str());
  // Each link here returns 0 with no launch. They include other schemes, option or path text, a
  // malformed scheme, a double quotation mark, newline or tab, and empty text. The long one has 19
  // plus 4092, which is 4111 characters.
  const std::vector<std::string> refused = {
      "ftp://ads.example/",
      "-remote openURL(http://x/)",
      "--help",
      "file:///etc/passwd",
      "/etc/passwd",
      browser_,
      "http:/ads.example/",
      "http://ads.example/\"; touch x",
      "http://ads.example/\nsecond line",
      "https://ads.example/\t",
      "http://ads.example/" + std::string(4092, 'a'),
      "",
  };
  for (const std::string& link : refused) {
    SCOPED_TRACE(link.substr(0, 40));
    EXPECT_EQ(0, OpenURLInBrowser(link.c_str(), 5));
  }
  EXPECT_EQ(0, OpenURLInBrowser(nullptr, 5));
  // Scheme and host in capitals are accepted, and $(id), quotes and * reach the browser unchanged.
  const std::string link = "HTTPS://Ads.Example/click?a=1&b=$(id) 'q' *";
  ASSERT_EQ(1, OpenURLInBrowser(link.c_str(), 5));
  // 19 characters of prefix plus 4073 make exactly 4092.
  const std::string longest = "http://ads.example/" + std::string(4092 - 19, 'b');
  ASSERT_EQ(1, OpenURLInBrowser(longest.c_str(), 5));
  std::vector<std::string> records = WaitForRecords(2);
  ASSERT_EQ(2u, records.size());
  std::sort(records.begin(), records.end());
  std::vector<std::string> expected = {Argv({browser_, link}), Argv({browser_, longest})};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, records);
  // Nothing of ours is left to reap.
  errno = 0;
  // waitpid failing with ECHILD shows that no child process is left unreaped.
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

}  // namespace
