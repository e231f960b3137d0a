/*
 * Tests how ad settings are looked up: a key is taken from the downloaded remote file first, then
 * the game folder's Bannerkit.cfg under [AdDisplay], then the registry key, and finally the
 * caller's default. The fixture points the registry store and the host program path into a scratch
 * folder, opens the config, and opens the same registry key so tests can write values into it.
 * Remote settings stay loaded for the whole process and the first value of a key wins, so each
 * test names its keys uniquely. Free-standing tests cover how remote lines are split and how text
 * becomes a number.
 */
#include "adclient/ad_config.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "adclient/registry_key.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "tests/platform_store/scratch.h"

using namespace platform;

namespace {

// A game folder with Bannerkit.cfg and a registry store of its own. The
// remote settings live for the whole process, so each test uses keys of its
// own.
class AdConfigTest : public ::testing::Test {
 protected:
  // The overrides must be in place before AdConfigOpen, so that it uses the scratch store and
  // finds Bannerkit.cfg in the folder of game.bin rather than the real ones.
  void SetUp() override {
    SetSettingOverride("QAV_REGISTRY", folder_ / "registry.reg");
    SetHostProgramPathOverride(folder_ / "game/game.bin");
    AdConfigOpen();
    ASSERT_TRUE(key_.Open(AdConfigKeys::kRegistryKey, HKEY_LOCAL_MACHINE, false, true));
  }
  // Teardown runs in the reverse order of SetUp, so the next test's SetUp starts with fresh paths.
  void TearDown() override {
    key_.Close();
    AdConfigClose();
    SetHostProgramPathOverride("");
    ClearSettingOverride("QAV_REGISTRY");
  }

  // Callers end each line with "\r\n". The tests write this file after AdConfigOpen, and lookups
  // still see it.
  void WriteLocal(const std::string& body) {
    scratch::WriteText(folder_ / "game/Bannerkit.cfg", "[AdDisplay]\r\n" + body);
  }
  void LoadRemote(const std::string& text) {
    scratch::WriteText(folder_ / "BannerkitRem.cfg", text);
    ASSERT_TRUE(AdConfigLoadRemote(folder_ / "BannerkitRem.cfg", 1 << 20));
  }
  // The output starts as "stale" so that a lookup which left it untouched would fail the test
  // instead of passing by chance.
  static std::string GetString(const std::string& key, const std::string& fallback = "default") {
    std::string out = "stale";
    AdConfigGetString(key, fallback, out);
    return out;
  }
  // The starting value 12345 plays the same role for numbers.
  static int GetInt(const std::string& key, int fallback = 7) {
    int out = 12345;
    AdConfigGetInt(key, fallback, out);
    return out;
  }
  // Starting from the opposite of the fallback shows whether a lookup really wrote a result.
  static bool GetBool(const std::string& key, bool fallback) {
    bool out = !fallback;
    AdConfigGetBool(key, fallback, out);
    return out;
  }

  scratch::Folder folder_;
  RegistryKey key_;
};

TEST_F(AdConfigTest, PrecedenceOfTheFourSources) {
  struct Row {
    const char* key;
    const char* remote;    // null: not set there
    const char* local;
    const char* registry;  // set as a text, and as a DWORD when numeric
    const char* text;      // AdConfigGetString with default "default"
    int number;            // AdConfigGetInt with default 7
  };
  // Empty and sentinel values behave differently for text and numbers. An empty remote value wins,
  // as "" or 0. An empty local value wins as text, but a number falls through to the registry. A
  // local "QAV_ERROR" falls through as text, yet reads as the number 0. A local "-99999" is kept
  // as text, but a number falls through.
  const std::vector<Row> rows = {
      {"PrecAll", "45", "60", "90", "45", 45},
      {"PrecLocal", nullptr, "60", "90", "60", 60},
      {"PrecRegistry", nullptr, nullptr, "90", "90", 90},
      {"PrecDefault", nullptr, nullptr, nullptr, "default", 7},
      {"PrecRemoteEmpty", "", "60", "90", "", 0},
      {"PrecLocalEmpty", nullptr, "", "90", "", 90},
      {"PrecLocalSentinelText", nullptr, "QAV_ERROR", "90", "90", 0},  // a number reads it as 0
      {"PrecLocalSentinelInt", nullptr, "-99999", nullptr, "-99999", 7},
      {"PrecLocalSentinelIntReg", nullptr, "-99999", "90", "-99999", 90},
      {"PrecRemoteNegative", "-5", nullptr, nullptr, "-5", -5},
  };
  std::string remote, local;
  // Every key appears once in each text, so no first-value-wins rule hides a row.
  for (const Row& row : rows) {
    if (row.remote) remote += std::string(row.key) + "=" + row.remote + "\r\n";
    if (row.local) local += std::string(row.key) + "=" + row.local + "\r\n";
    if (row.registry) {
      ASSERT_TRUE(key_.SetString(row.key, row.registry));
    }
  }
  LoadRemote(remote);
  WriteLocal(local);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(row.text, GetString(row.key));
  }
  // The same rows with the registry holding DWORDs.
  for (const Row& row : rows) {
    // Every registry text in the rows is numeric, so std::stoi cannot throw here.
    if (row.registry) {
      ASSERT_TRUE(key_.SetDWORD(row.key, std::stoi(row.registry)));
    }
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(row.number, GetInt(row.key));
  }
}

// The remote settings may make a limit tighter, never looser nor off; the
// game's own 0 keeps its meaning.
TEST_F(AdConfigTest, RemoteSettingsOnlyTightenALimit) {
  struct Row {
    const char* key;
    AdLimitKind kind;
    const char* remote;  // null: not set there
    const char* local;   // null: not set there (the default is 100)
    int expected;
  };
  const AdLimitKind count = AdLimitKind::kZeroIsNoneLow16, span = AdLimitKind::kZeroIsNone,
                    any = AdLimitKind::kUnsigned;
  // Worked example: count keeps only the low 16 bits, so 65536 counts as 0 (off) and local 50
  // stays. 65539 counts as 3, which is below 50, and the raw 65539 is returned. For kUnsigned, -1
  // is read as 4294967295, which is looser than 604800 and so is ignored.
  const std::vector<Row> rows = {
      {"LimCountOff", count, "0", "50", 50},
      {"LimCountOffDefault", count, "0", nullptr, 100},
      {"LimCountLower", count, "2", "50", 2},
      {"LimCountHigher", count, "5000", "50", 50},
      {"LimCountLowBitsOff", count, "65536", "50", 50},
      {"LimCountLowBitsLower", count, "65539", "50", 65539},  // counts as 3
      {"LimCountLocalOff", count, "7", "0", 7},
      {"LimCountLocalOffStays", count, nullptr, "0", 0},
      {"LimCountNegative", count, "-1", "50", 50},
      {"LimSpanOff", span, "0", "86400", 86400},
      {"LimSpanLower", span, "60", "86400", 60},
      {"LimSpanHigher", span, "999999", "86400", 86400},
      {"LimSpanNegative", span, "-5", "86400", 86400},
      {"LimSpanLocalOff", span, "60", "0", 60},
      {"LimSpanNoRemote", span, nullptr, "86400", 86400},
      {"LimAnyHighest", any, "4294967295", "604800", 604800},
      {"LimAnyLower", any, "60", "604800", 60},
      {"LimAnyZero", any, "0", "604800", 0},
      {"LimAnyNegativeIsHuge", any, "-1", "604800", 604800},
  };
  std::string remote, local;
  for (const Row& row : rows) {
    if (row.remote) remote += std::string(row.key) + "=" + row.remote + "\r\n";
    if (row.local) local += std::string(row.key) + "=" + row.local + "\r\n";
  }
  LoadRemote(remote);
  WriteLocal(local);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    int out = 12345;
    AdConfigGetLimit(row.key, 100, row.kind, out);
    EXPECT_EQ(row.expected, out);
  }
  // The registry is the game's own too.
  ASSERT_TRUE(key_.SetDWORD("LimRegistry", 20));
  // A remote 0 would switch the limit off, which is looser than 20, so the registry DWORD 20
  // stands.
  LoadRemote("LimRegistry=0\r\n");
  int out = 0;
  AdConfigGetLimit("LimRegistry", 100, count, out);
  EXPECT_EQ(20, out);
}

// A string lookup ignores a DWORD value, and a number lookup ignores a string value. Both get the
// default.
TEST_F(AdConfigTest, WrongRegistryTypeCountsAsMissing) {
  ASSERT_TRUE(key_.SetDWORD("TypeNumber", 90));
  ASSERT_TRUE(key_.SetString("TypeText", "90"));
  EXPECT_EQ("default", GetString("TypeNumber"));
  EXPECT_EQ(7, GetInt("TypeText"));
}

TEST_F(AdConfigTest, ClosedKeyFallsThroughToDefault) {
  ASSERT_TRUE(key_.SetString("ClosedText", "registry"));
  EXPECT_EQ("registry", GetString("ClosedText"));
  // Once the config is closed the registry is no longer read, so the value falls through to the
  // default.
  AdConfigClose();
  EXPECT_EQ("default", GetString("ClosedText"));
}

// Remote keys match case exactly, so "caseremote" misses "CaseRemote". Local and registry keys
// match in any case.
TEST_F(AdConfigTest, LocalFileAndRegistryIgnoreCaseRemoteDoesNot) {
  LoadRemote("CaseRemote=1\r\n");
  WriteLocal("caselocal=2\r\n");
  ASSERT_TRUE(key_.SetString("CASEREG", "3"));
  EXPECT_EQ(7, GetInt("caseremote"));
  EXPECT_EQ(2, GetInt("CaseLocal"));
  EXPECT_EQ("3", GetString("CaseReg"));
}

// Only yes, true and 1, in any case, read as true. "on", an empty value and "2" read as false. A
// missing key gives the fallback.
TEST_F(AdConfigTest, BoolWords) {
  WriteLocal("BoolYes=YES\r\nBoolTrue=True\r\nBoolOne=1\r\nBoolOn=on\r\nBoolEmpty=\r\nBoolTwo=2\r\n");
  EXPECT_TRUE(GetBool("BoolYes", false));
  EXPECT_TRUE(GetBool("BoolTrue", false));
  EXPECT_TRUE(GetBool("BoolOne", false));
  EXPECT_FALSE(GetBool("BoolOn", true));
  EXPECT_FALSE(GetBool("BoolEmpty", true));
  EXPECT_FALSE(GetBool("BoolTwo", true));
  EXPECT_TRUE(GetBool("BoolMissing", true));
  EXPECT_FALSE(GetBool("BoolMissing", false));
}

// A miss before the download leaves no trace: the next lookup sees the new remote value.
TEST_F(AdConfigTest, RemoteValueCountsFromTheNextLookup) {
  EXPECT_FALSE(GetBool("LateSkipping", false));
  LoadRemote("LateSkipping=yes\r\n");
  EXPECT_TRUE(GetBool("LateSkipping", false));
}

TEST_F(AdConfigTest, MissingRemoteFileAddsNothing) {
  // The load reports failure, and no remote value appears.
  EXPECT_FALSE(AdConfigLoadRemote(folder_ / "absent.cfg", 1 << 20));
  EXPECT_EQ("default", GetString("NeverSet"));
}

TEST_F(AdConfigTest, FirstRemoteValueWinsAcrossDownloads) {
  // The second load cannot replace "/first", just as a later line in the same file cannot.
  LoadRemote("TwiceTag=/first\r\nTwiceTag=/second\r\n");
  LoadRemote("TwiceTag=/third\r\n");
  EXPECT_EQ("/first", GetString("TwiceTag"));
}

TEST(AdConfigParseTest, RemoteLines) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> expected;
  };
  // Lines end at "\n", and an "\r" before it is dropped. Key and value are split at the first '=',
  // with no trimming. A line without '=' is skipped.
  const std::vector<Case> cases = {
      {"crlf", "AdRotation=45\r\nAdTag=/ads\r\n", {{"AdRotation", "45"}, {"AdTag", "/ads"}}},
      {"last line without end", "AdRotation=45\r\nAdServerPort=8080", {{"AdRotation", "45"}, {"AdServerPort", "8080"}}},
      {"lf alone keeps the value", "AdRotation=30\nAdTag=/x\n", {{"AdRotation", "30"}, {"AdTag", "/x"}}},
      {"empty value before crlf", "AdTag=\r\n", {{"AdTag", ""}}},
      {"empty value before lf", "AdTag=\nAdServer=host\n", {{"AdTag", ""}, {"AdServer", "host"}}},
      {"empty value at the end", "AdTag=", {{"AdTag", ""}}},
      {"line without equals skipped", "just words\r\nAdTag=/a\r\n", {{"AdTag", "/a"}}},
      {"equals on a later line is not this line's", "first\r\nsecond=2\r\n", {{"second", "2"}}},
      {"first occurrence wins", "AdTag=/one\r\nAdTag=/two\r\n", {{"AdTag", "/one"}}},
      {"no trimming", " AdTag = /a \r\n", {{" AdTag ", " /a "}}},
      {"value keeps later equals", "AdTag=/a?b=c\r\n", {{"AdTag", "/a?b=c"}}},
      {"empty key", "=x\r\n", {{"", "x"}}},
      {"blank lines", "\r\n\n\r\nAdTag=/a", {{"AdTag", "/a"}}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> settings;
    AdConfigParseRemote(c.text, settings);
    EXPECT_EQ(c.expected, settings);
  }
}

TEST(AdConfigParseTest, NumbersConvertLikeStrtoulOnThirtyTwoBits) {
  struct Case {
    const char* text;
    int expected;
  };
  // Leading blanks and '+' are accepted, and trailing text stops the number. Values above
  // 4294967295, or below its negation, saturate to 0xFFFFFFFF, which reads as -1. "2147483648" is
  // 0x80000000, which reads as INT_MIN.
  const std::vector<Case> cases = {
      {"45", 45},
      {"20x", 20},
      {"  \t+12", 12},
      {"-5", -5},
      {"", 0},
      {"abc", 0},
      {"4294967295", -1},
      {"4294967296", -1},
      {"99999999999999999999999", -1},
      {"-99999999999", -1},
      {"2147483648", INT_MIN},
      {"00000000000000000000042", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, AdConfigToInt(c.text));
  }
}

}  // namespace
