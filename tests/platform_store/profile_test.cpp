/*
 * Tests reading INI-style settings with GetPrivateProfileStringA and GetPrivateProfileIntA. The
 * file written in SetUp has CRLF endings, blanks around names, a comment line, a repeated key, an
 * entry without '=' and a 300-character value. The tests cover case-insensitive section and key
 * lookup, truncation to the caller's buffer, number parsing, and the defaults given when a key,
 * section or file is missing.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform_store/scratch.h"

using namespace platform;

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch::WriteText(file_,
                       "; ad display settings\r\n"
                       "[Other]\r\n"
                       "AdRotation=5\r\n"
                       "  [ adDISPLAY ]  \r\n"
                       "  AdRotation =  60  \r\n"
                       "AdProvider=\r\n"
                       "AllowSceneSkipping=YES\r\n"
                       "MaxFilesInCache=-99999\r\n"
                       "Negative=-42\r\n"
                       "Hex=0x1F\r\n"
                       "Trailing=20k\r\n"
                       "Words=many words here\r\n"
                       "AdRotation=90\r\n"
                       "NoEquals\r\n"
                       "Long=" + std::string(300, 'x') + "\r\n");
  }

  // The buffer is filled with '#' first. The check then shows that the returned count n equals the
  // length up to the terminating NUL, so the count leaves the NUL out.
  std::string Text(const char* section, const char* key, const char* fallback, unsigned size = 256) {
    std::string out(size, '#');
    uint32_t n = GetPrivateProfileStringA(section, key, fallback, out.data(), size, file_.c_str());
    EXPECT_EQ(out.c_str(), out.substr(0, n));
    // c_str stops at the first NUL, so only the written text is returned and the '#' filler is
    // dropped.
    return out.c_str();
  }

  scratch::Folder folder_;
  std::string file_ = folder_ / "Bannerkit.cfg";
};

TEST_F(ProfileTest, Texts) {
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"AdDisplay", "AdRotation", "60"},  // blanks trimmed, first entry wins
      {"addisplay", "adrotation", "60"},
      {"AdDisplay", "AdProvider", ""},  // present though empty
      {"AdDisplay", "Words", "many words here"},
      {"AdDisplay", "Missing", "QAV_ERROR"},
      {"Missing", "AdRotation", "QAV_ERROR"},
      {"Other", "AdRotation", "5"},
      {"AdDisplay", "NoEquals", "QAV_ERROR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, Text(c.section, c.key, "QAV_ERROR")) << c.section << "/" << c.key;
  }
}

TEST_F(ProfileTest, ValuesAreCutToTheBuffer) {
  // A 256-byte buffer holds 255 of the 300 characters plus the NUL.
  EXPECT_EQ(std::string(255, 'x'), Text("AdDisplay", "Long", "QAV_ERROR"));
  // With size 2, only "6" of "60" fits before the NUL. A default is cut the same way: size 4
  // leaves "QAV" of "QAV_ERROR".
  EXPECT_EQ("6", Text("AdDisplay", "AdRotation", "QAV_ERROR", 2));
  EXPECT_EQ("QAV", Text("AdDisplay", "Missing", "QAV_ERROR", 4));
  // A null default reads as an empty string.
  EXPECT_EQ("", Text("AdDisplay", "Missing", nullptr));
  char untouched = '#';
  // A zero size writes nothing, not even a NUL, and returns 0.
  EXPECT_EQ(0u, GetPrivateProfileStringA("AdDisplay", "AdRotation", "", &untouched, 0, file_.c_str()));
  EXPECT_EQ('#', untouched);
}

TEST_F(ProfileTest, Numbers) {
  struct Case {
    const char* key;
    int expected;
  } cases[] = {
      {"AdRotation", 60},      {"MaxFilesInCache", -99999}, {"Negative", -42}, {"Hex", 31},
      {"Trailing", 20},        {"Words", 0},                {"AdProvider", 7},  // empty: the default
      {"Missing", 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, GetPrivateProfileIntA("AdDisplay", c.key, 7, file_.c_str())) << c.key;
  }
  EXPECT_EQ(-99999, GetPrivateProfileIntA("AdDisplay", "Missing", -99999, file_.c_str()));
}

TEST_F(ProfileTest, MissingFileGivesTheDefaults) {
  const std::string missing = folder_ / "none.cfg";
  char out[16];
  // 9 is the length of the default "QAV_ERROR", without its NUL.
  EXPECT_EQ(9u, GetPrivateProfileStringA("AdDisplay", "AdTag", "QAV_ERROR", out, sizeof out, missing.c_str()));
  EXPECT_STREQ("QAV_ERROR", out);
  EXPECT_EQ(-99999, GetPrivateProfileIntA("AdDisplay", "AdRotation", -99999, missing.c_str()));
  // A folder where the file should be reads as missing too.
  EXPECT_EQ(-99999, GetPrivateProfileIntA("AdDisplay", "AdRotation", -99999, folder_.path().c_str()));
}

}  // namespace
