#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <cstdio>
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
  platform::OutputDebugStringA(nullptr);
  platform::SetDebugOutputSink(nullptr);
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

}  // namespace
