/*
 * Tests RegistryKey on a registry kept in a file inside a scratch folder, chosen through the
 * QAV_REGISTRY setting before any key opens. SetUp opens a fixed key under HKEY_LOCAL_MACHINE,
 * creating it if needed. Plant writes raw values into the same key through the platform's Reg
 * calls, so reads can meet data that RegistryKey itself would not write. The tests expect
 * GetString and GetDWORD to return 0 on success, 1 for a missing value or closed key, and 2 for a
 * value of the wrong type or size.
 */
#include "adclient/registry_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/settings.h"
#include "tests/platform_store/scratch.h"

using namespace platform;

namespace {

class RegistryKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The override must be in place before Open, so the key lands in the scratch file rather than
    // another store.
    SetSettingOverride("QAV_REGISTRY", folder_ / "registry.reg");
    ASSERT_TRUE(key_.Open("SOFTWARE\\QAV\\Bannerkit", HKEY_LOCAL_MACHINE, true, true));
  }
  void TearDown() override {
    key_.Close();
    ClearSettingOverride("QAV_REGISTRY");
  }

  // Plants raw bytes of any type, as another program could have stored them.
  void Plant(const char* name, DWORD type, const std::string& bytes) {
    // A separate handle writes the bytes as given, with any type and size. An ASSERT failure here
    // returns only from Plant, not from the test.
    HKEY raw = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QAV\\Bannerkit", 0, KEY_ALL_ACCESS, &raw));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(raw, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                            static_cast<DWORD>(bytes.size())));
    RegCloseKey(raw);
  }

  scratch::Folder folder_;
  RegistryKey key_;
};

TEST_F(RegistryKeyTest, TextsAndNumbersRoundTrip) {
  ASSERT_TRUE(key_.SetString("AdServer", "ads.example"));
  ASSERT_TRUE(key_.SetDWORD("AdRotation", -2));
  std::string text;
  int number = 5;
  // The lowercase name finds "AdServer", so lookups ignore case. The -2 stored as a DWORD reads
  // back as -2 through the int.
  EXPECT_EQ(0, key_.GetString("adserver", text));
  EXPECT_EQ("ads.example", text);
  EXPECT_EQ(0, key_.GetDWORD("AdRotation", number));
  EXPECT_EQ(-2, number);
  EXPECT_EQ(1, key_.GetString("Missing", text));
  EXPECT_EQ(2, key_.GetString("AdRotation", text));
  // A failed number read clears the output to 0 instead of leaving the -2.
  EXPECT_EQ(2, key_.GetDWORD("AdServer", number));
  EXPECT_EQ(0, number);
}

// Values that no well-behaved writer makes: the reads stay within the
// stored bytes (AddressSanitizer watches the value buffer).
TEST_F(RegistryKeyTest, PlantedValuesAreReadWithinTheirSize) {
  Plant("Unterminated", REG_SZ, "abc");
  Plant("EmbeddedZero", REG_SZ, std::string("ab\0cd", 5));
  Plant("EmptyText", REG_SZ, "");
  Plant("ShortNumber", REG_DWORD, std::string("\x2a\x00", 2));
  Plant("LongNumber", REG_DWORD, std::string("\x2a\x00\x00\x00\x01", 5));
  Plant("EmptyNumber", REG_DWORD, "");
  std::string text = "stale";
  // The text "stale" is replaced each time. "abc" without a terminator reads as three bytes, the
  // embedded zero cuts the value at "ab", and an empty value gives "".
  EXPECT_EQ(0, key_.GetString("Unterminated", text));
  EXPECT_EQ("abc", text);
  EXPECT_EQ(0, key_.GetString("EmbeddedZero", text));
  EXPECT_EQ("ab", text);
  EXPECT_EQ(0, key_.GetString("EmptyText", text));
  EXPECT_EQ("", text);
  int number = 5;
  // Numbers of 2, 5 or 0 bytes are all rejected; only the first is checked for clearing the
  // output.
  EXPECT_EQ(2, key_.GetDWORD("ShortNumber", number));
  EXPECT_EQ(0, number);
  EXPECT_EQ(2, key_.GetDWORD("LongNumber", number));
  EXPECT_EQ(2, key_.GetDWORD("EmptyNumber", number));
  // A larger value after a smaller one grows the buffer; a smaller one after
  // it reads only its own bytes.
  const std::string big(5000, 'x');
  ASSERT_TRUE(key_.SetString("Big", big));
  EXPECT_EQ(0, key_.GetString("Big", text));
  EXPECT_EQ(big, text);
  EXPECT_EQ(0, key_.GetString("Unterminated", text));
  EXPECT_EQ("abc", text);
}

TEST_F(RegistryKeyTest, ValuesEnumerateWithTheirKinds) {
  ASSERT_TRUE(key_.SetString("Text", "t"));
  Plant("Blob", REG_BINARY, "\x01\x02");
  ASSERT_TRUE(key_.SetDWORD("Number", 1));
  Plant("Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
  std::vector<std::pair<std::string, int>> seen;
  std::string name;
  int type = -1;
  // FirstValue returns true when there is nothing to list, and NextValue ends the walk by
  // returning 3. The expected codes give 1 for text, 2 for binary, 0 for a number and 3 for a
  // multi-string, in the order the values were written.
  for (bool end = key_.FirstValue(name, type); !end; end = key_.NextValue(name, type) == 3) {
    seen.emplace_back(name, type);
  }
  EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"Text", 1}, {"Blob", 2}, {"Number", 0}, {"Multi", 3}}),
            seen);
}

TEST_F(RegistryKeyTest, SubKeysEnumerateOpenAndDelete) {
  RegistryKey child;
  // An empty key makes FirstSubKey report the end at once, leaving child closed.
  EXPECT_TRUE(key_.FirstSubKey(child));
  EXPECT_FALSE(child.IsOpen());
  RegistryKey made;
  ASSERT_TRUE(key_.OpenChild("Cache", made, true, true));
  ASSERT_TRUE(made.OpenChild("b.gif", child, true, true));
  ASSERT_TRUE(made.OpenChild("a.gif", child, true, true));
  std::vector<std::string> names;
  // The names come back in name order, a.gif before b.gif, though b.gif was created first. After
  // the walk child holds b.gif: DeleteChild removes it and closes child, which leaves a.gif for
  // DeleteSubKey.
  for (bool end = made.FirstSubKey(child); !end; end = made.NextSubKey(child) != 0) names.push_back(child.Name());
  EXPECT_EQ((std::vector<std::string>{"a.gif", "b.gif"}), names);
  EXPECT_TRUE(made.DeleteChild(child));
  EXPECT_FALSE(child.IsOpen());
  EXPECT_TRUE(made.DeleteSubKey("a.gif"));
  EXPECT_FALSE(made.DeleteSubKey("a.gif"));
  EXPECT_FALSE(made.DeleteSubKey(""));
  EXPECT_TRUE(made.FirstSubKey(child));
}

TEST_F(RegistryKeyTest, DescendKeepsTheKeyOnFailure) {
  ASSERT_TRUE(key_.SetString("Here", "1"));
  // Without create, the absent child cannot be opened, and the key stays where it was, as the read
  // of Here shows.
  EXPECT_FALSE(key_.Descend("Absent", false, true));
  std::string text;
  EXPECT_EQ(0, key_.GetString("Here", text));
  ASSERT_TRUE(key_.Descend("Cache", true, true));
  EXPECT_EQ("Cache", key_.Name());
  EXPECT_EQ(1, key_.GetString("Here", text));
}

TEST_F(RegistryKeyTest, ClosedKeyRefusesEverything) {
  RegistryKey closed;
  RegistryKey child;
  std::string text;
  int number = 0;
  // An empty path fails even with create. Every operation on an unopened key refuses, and
  // FirstSubKey reports the end.
  EXPECT_FALSE(closed.Open("", HKEY_LOCAL_MACHINE, true, true));
  EXPECT_FALSE(closed.OpenChild("x", child, true, true));
  EXPECT_FALSE(closed.Descend("x", true, true));
  EXPECT_EQ(1, closed.GetString("x", text));
  EXPECT_EQ(1, closed.GetDWORD("x", number));
  EXPECT_FALSE(closed.SetString("x", "y"));
  EXPECT_FALSE(closed.SetDWORD("x", 1));
  EXPECT_FALSE(closed.DeleteSubKey("x"));
  EXPECT_TRUE(closed.FirstSubKey(child));
  EXPECT_FALSE(RegistryKey().Open("SOFTWARE\\Nothing", HKEY_LOCAL_MACHINE, false, true));
}

}  // namespace
