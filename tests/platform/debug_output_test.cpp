/*
 * Checks where OutputDebugStringA sends text. A sink set with SetDebugOutputSink receives each
 * string; without one, the QAV_DEBUG_OUTPUT setting chooses discarding (empty), stderr or a file
 * path. A fifo with no reader must not hold the caller. Each test clears its override so later
 * tests see the environment again.
 */
#include "platform/debug_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace {

TEST(DebugOutput, SinkCapturesLines) {
  std::vector<std::string> lines;
  platform::SetDebugOutputSink([&](const std::string& s) { lines.push_back(s); });
  platform::OutputDebugStringA("MM: one\n");
  // A null string is expected to be ignored: the sink receives only the one line.
  platform::OutputDebugStringA(nullptr);
  platform::SetDebugOutputSink(nullptr);
  // Written after the sink is cleared, so the old sink must not receive it.
  platform::OutputDebugStringA("discarded\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "MM: one\n");
}

TEST(DebugOutput, DiscardedByDefaultOrSentToStderr) {
  ::testing::internal::CaptureStderr();
  platform::SetSettingOverride("QAV_DEBUG_OUTPUT", "");
  platform::OutputDebugStringA("nowhere\n");
  platform::SetSettingOverride("QAV_DEBUG_OUTPUT", "stderr");
  platform::OutputDebugStringA("MM: err\n");
  platform::ClearSettingOverride("QAV_DEBUG_OUTPUT");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "MM: err\n");
}

TEST(DebugOutput, SettingSendsToAFile) {
  std::string path = ::testing::TempDir() + "debug_output_test.log";
  // Removed first so leftovers from an earlier run cannot pass for output; the two lines are
  // expected appended in order.
  std::remove(path.c_str());
  platform::SetSettingOverride("QAV_DEBUG_OUTPUT", path);
  platform::OutputDebugStringA("a\n");
  platform::OutputDebugStringA("b\n");
  platform::ClearSettingOverride("QAV_DEBUG_OUTPUT");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "a\nb\n");
  std::remove(path.c_str());
}

// A pipe nobody reads at the configured path loses the line; a game
// thread that logs is never held by it.
TEST(DebugOutput, PipeWithoutReaderDoesNotHoldTheCaller) {
  std::string path = ::testing::TempDir() + "debug_output_test.fifo";
  std::remove(path.c_str());
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  platform::SetSettingOverride("QAV_DEBUG_OUTPUT", path);
  auto logged = std::async(std::launch::async, [] { platform::OutputDebugStringA("MM: lost\n"); });
  // The 60-second bound turns a blocking write into a failed test instead of a hung one.
  const bool returned = logged.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!returned) {
    // Lets the waiting open go so the test ends.
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    logged.wait();
    close(reader);
  }
  platform::ClearSettingOverride("QAV_DEBUG_OUTPUT");
  std::remove(path.c_str());
  EXPECT_TRUE(returned) << "the line waited for a reader";
}

}  // namespace
