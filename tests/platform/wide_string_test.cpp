/*
 * Checks the single-byte Windows-1252 conversions in both directions, including bytes in the 0x80
 * to 0x9F range. Whole-string conversion turns any unit with no byte into '?'.
 */
#include "platform/wide_string.h"

#include <gtest/gtest.h>

namespace {

TEST(WideString, Windows1252BothWays) {
  struct Case {
    unsigned char byte;
    char16_t unit;
  } cases[] = {{'A', u'A'}, {0x80, 0x20AC}, {0x9F, 0x0178}, {0xE9, 0x00E9}, {0xFF, 0x00FF}, {0x81, 0x0081}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform::AnsiByteToWide(c.byte), c.unit) << int(c.byte);
    EXPECT_EQ(platform::WideToAnsiByte(c.unit), c.byte) << int(c.byte);
  }
}

TEST(WideString, UnmappableUnitsBecomeQuestionMarks) {
  EXPECT_EQ(platform::WideToAnsi(u"a\u4E2Db\u0100"), "a?b?");
  EXPECT_EQ(platform::AnsiToWide("caf\xE9"), u"caf\u00E9");
  EXPECT_EQ(platform::Widen("abc"), u"abc");
}

}  // namespace
