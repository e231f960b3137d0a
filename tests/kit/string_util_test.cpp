/*
 * Tests the string helpers: case-insensitive compare and the case maps fold only a to z, and
 * narrowing turns UTF-16 units into single bytes.
 */
#include "kit/string_util.h"

#include <gtest/gtest.h>

namespace {
using namespace QAVAPI;

TEST(StringUtil, CompareNoCase) {
  EXPECT_EQ(WStringCompareNoCase(u"abc", u"ABD"), -1);
  EXPECT_EQ(WStringCompareNoCase(u"ab", u"AB"), 0);
  EXPECT_EQ(WStringCompareNoCase(u"ab", u"abc"), -1);
  EXPECT_EQ(WStringCompareNoCase(u"abd", u"ABC"), 1);
  // Characters outside a to z are compared as they stand.
  EXPECT_EQ(WStringCompareNoCase(u"\u00E9", u"\u00C9"), 1) << "only a-z fold";
  EXPECT_EQ(WStringCompareNoCase(u"a", u"\uFFFF"), -1) << "units compare unsigned";
}

TEST(StringUtil, CaseMaps) {
  EXPECT_EQ(StringToLower("MyGame-1\xC9"), "mygame-1\xC9");
  EXPECT_EQ(WStringToUpper(u"/join abc\u00E9"), u"/JOIN ABC\u00E9");
}

TEST(StringUtil, Narrowing) {
  EXPECT_EQ(WStringToString(u"ab\u20AC"), "ab\x80");
  // Narrowing stops at the embedded NUL.
  EXPECT_EQ(WStringToString(std::u16string(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(WStringToString(u""), "");
  char out[8] = "zzzzzzz";
  // A null source writes an empty string.
  EXPECT_EQ(WideToNarrow(out, nullptr, 3), out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(WideToNarrow(nullptr, u"a", 1), nullptr);
  WideToNarrow(out, u"hi\u4E00", 3);
  EXPECT_EQ(std::string(out, 3), "hi?");
  // Only the three converted bytes are written; the fourth keeps its old value.
  EXPECT_EQ(out[3], 'z') << "no terminator unless converted";
}

}  // namespace
