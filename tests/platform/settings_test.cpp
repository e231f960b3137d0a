/*
 * Checks how GetSetting looks a name up: an override wins over the environment, clearing the
 * override brings the environment value back, and a fallback or an empty optional comes back when
 * neither has the name.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Settings, EnvironmentThenOverride) {
  ::setenv("QAV_TEST_SETTING", "from-env", 1);
  EXPECT_EQ(platform::GetSetting("QAV_TEST_SETTING", "x"), "from-env");
  platform::SetSettingOverride("QAV_TEST_SETTING", "override");
  EXPECT_EQ(platform::GetSetting("QAV_TEST_SETTING", "x"), "override");
  platform::ClearSettingOverride("QAV_TEST_SETTING");
  EXPECT_EQ(platform::GetSetting("QAV_TEST_SETTING", "x"), "from-env");
  ::unsetenv("QAV_TEST_SETTING");
  EXPECT_EQ(platform::GetSetting("QAV_TEST_SETTING", "fallback"), "fallback");
  // Called with no fallback, an unknown name gives an empty optional rather than an empty string.
  EXPECT_FALSE(platform::GetSetting("QAV_TEST_SETTING").has_value());
}

TEST(Settings, OnlyQavNamesComeFromTheEnvironment) {
  ::setenv("HOME_NOT_QAV", "x", 1);
  // The variable is set in the environment and still not found, which is what the test expects for
  // a name not taken as a QAV setting.
  EXPECT_FALSE(platform::GetSetting("HOME_NOT_QAV").has_value());
}

}  // namespace
