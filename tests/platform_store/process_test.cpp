/*
 * Tests LaunchDetached, which starts a program by path with arguments and leaves it running apart
 * from the caller. Each test writes a shell script, whose path contains a blank, into the scratch
 * folder. When run, the script records its argument vector and its open descriptors, and the tests
 * wait for that record. They check that arguments arrive whole and unexpanded, that only /dev/null
 * and the shell's own files are open in the program, and that no child process remains. They also
 * check that the caller's signal state is unchanged and which program paths are refused.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform_store/scratch.h"

using namespace platform;

namespace {

// A stand-in browser: records its argument vector (NUL-separated) and the
// targets of its open descriptors, then renames both into place.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each record is written to a .part file first and then renamed. fds is moved before argv, so
    // once argv exists both records are complete.
    scratch::WriteText(browser_,
                       "#!/bin/sh\n"
                       "dir=" + folder_.path() + "\n"
                       "printf '%s\\0' \"$0\" \"$@\" > \"$dir/argv.part\"\n"
                       "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > \"$dir/fds.part\"\n"
                       "mv \"$dir/fds.part\" \"$dir/fds\"\n"
                       "mv \"$dir/argv.part\" \"$dir/argv\"\n");
    // Without the execute bits the launch would fail with EACCES, as the Refusals test shows for a
    // plain file.
    chmod(browser_.c_str(), 0755);
  }

  // Waits generously for the browser's record.
  bool WaitForRecord() {
    // 3000 polls of 10 ms allow up to about 30 seconds.
    for (int i = 0; i < 3000 && !scratch::Exists(folder_ / "argv"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return scratch::Exists(folder_ / "argv");
  }

  std::vector<std::string> RecordedArgs() {
    std::string text = scratch::ReadText(folder_ / "argv");
    std::vector<std::string> args;
    size_t start = 0;
    // Splits on NUL bytes. The printf format ends each argument with one, so nothing follows the
    // last NUL.
    for (size_t zero; (zero = text.find('\0', start)) != std::string::npos; start = zero + 1) {
      args.push_back(text.substr(start, zero - start));
    }
    return args;
  }

  scratch::Folder folder_;
  // The blank in the name checks that the program path is passed as one piece and never split.
  std::string browser_ = folder_ / "browser with blank.sh";
};

TEST_F(ProcessTest, LinkReachesTheProgramAsOneUnexpandedArgument) {
  const std::string marker = folder_ / "expanded";
  // The link holds command substitutions, a separator, quotes and a glob. If any shell interpreted
  // it, marker would be created or the argument would be split.
  const std::string link = "http://ads.example/click?a=1&b=2 $(touch " + marker + ") `touch " + marker +
                           "` ; 'q' *";
  ASSERT_TRUE(LaunchDetached(browser_, {link}));
  ASSERT_TRUE(WaitForRecord());
  EXPECT_EQ((std::vector<std::string>{browser_, link}), RecordedArgs());
  EXPECT_FALSE(scratch::Exists(marker));
}

TEST_F(ProcessTest, NoDescriptorOfOursReachesTheProgram) {
  const std::string ours = folder_ / "ours";
  int plain = open(ours.c_str(), O_WRONLY | O_CREAT, 0600);  // inheritable on purpose
  ASSERT_GE(plain, 0);
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  ASSERT_TRUE(LaunchDetached(browser_, {"http://x/"}));
  ASSERT_TRUE(WaitForRecord());
  close(plain);
  close(pipeFds[0]);
  close(pipeFds[1]);
  std::string fds = scratch::ReadText(folder_ / "fds");
  size_t start = 0;
  int standard = 0;
  for (size_t end; (end = fds.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string target = fds.substr(start, end - start);
    // The shell's own: its script and the record it is writing.
    if (target == browser_ || target.rfind(folder_.path(), 0) == 0) {
      EXPECT_NE(ours, target);
      continue;
    }
    // Every descriptor outside the scratch folder must be /dev/null. Exactly three are expected,
    // one per standard stream.
    EXPECT_EQ("/dev/null", target);
    ++standard;
  }
  EXPECT_EQ(3, standard) << fds;
}

TEST_F(ProcessTest, LeavesNoChildBehind) {
  ASSERT_TRUE(LaunchDetached(browser_, {"http://x/"}));
  ASSERT_TRUE(WaitForRecord());
  // Neither the program nor anything between us and it is our child, not
  // even as a zombie. (WNOWAIT: look without reaping.)
  siginfo_t info{};
  errno = 0;
  // ECHILD means there are no children at all, whether exited or still running.
  int result = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
  EXPECT_EQ(-1, result);
  EXPECT_EQ(ECHILD, errno);
}

TEST_F(ProcessTest, HostSignalHandlingIsUntouched) {
  struct sigaction before{};
  struct sigaction handler{};
  handler.sa_handler = [](int) {};
  sigemptyset(&handler.sa_mask);
  // Installs a SIGCHLD handler of the test's own and records the blocked mask, so both can be
  // compared after the launch.
  ASSERT_EQ(0, sigaction(SIGCHLD, &handler, &before));
  sigset_t blockedBefore;
  pthread_sigmask(SIG_SETMASK, nullptr, &blockedBefore);
  ASSERT_TRUE(LaunchDetached(browser_, {"http://x/"}));
  struct sigaction after{};
  sigaction(SIGCHLD, nullptr, &after);
  EXPECT_EQ(handler.sa_handler, after.sa_handler);
  sigset_t blockedAfter;
  pthread_sigmask(SIG_SETMASK, nullptr, &blockedAfter);
  // Only signals 1 to 31 are compared.
  for (int sig = 1; sig < 32; ++sig) EXPECT_EQ(sigismember(&blockedBefore, sig), sigismember(&blockedAfter, sig));
  // Puts back the earlier SIGCHLD disposition before waiting, so later tests run with the original
  // one.
  sigaction(SIGCHLD, &before, nullptr);
  ASSERT_TRUE(WaitForRecord());
}

TEST_F(ProcessTest, Refusals) {
  errno = 0;
  EXPECT_FALSE(LaunchDetached("./browser.sh", {"http://x/"}));
  EXPECT_EQ(EINVAL, errno) << "a relative path is never started";
  errno = 0;
  EXPECT_FALSE(LaunchDetached("qav-no-such-program", {"http://x/"}));
  EXPECT_EQ(ENOENT, errno) << "a bare name is looked up on PATH only";
  errno = 0;
  EXPECT_FALSE(LaunchDetached(folder_ / "missing", {"http://x/"}));
  EXPECT_EQ(ENOENT, errno);
  scratch::WriteText(folder_ / "plain", "not a program");
  errno = 0;
  // A file without execute permission gives EACCES.
  EXPECT_FALSE(LaunchDetached(folder_ / "plain", {"http://x/"}));
  EXPECT_EQ(EACCES, errno);
}

}  // namespace
