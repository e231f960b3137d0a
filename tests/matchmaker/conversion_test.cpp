// The 8-bit/16-bit conversions and the diagnostic line writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matchmaker/matchmaker.h"
#include "matchmaker/text_conversion.h"
#include "matchmaker/trace.h"
#include "tests/matchmaker/debug_lines.h"

namespace {

// One row of the ToWide table: a label printed on failure, the 8-bit source, the limit n passed to
// mm_to_wide, and the first n units expected in the destination.
struct ToWideCase {
  const char* what;
  std::string source;
  int n;
  std::u16string expected;  // the whole destination after the call
};

TEST(ConversionTest, ToWide) {
  // In these cases at most n - 1 characters are copied, and zeros fill the units up to n: 25
  // characters with n = 20 give 19 'u' and one NUL. Each byte is widened as a signed char, so 0xE9
  // becomes 0xFFE9 and 0xFF becomes 0xFFFF, while 0x7F stays 0x7F.
  const std::vector<ToWideCase> cases = {
      {"fits", "abc", 5, std::u16string(u"abc\0\0", 5)},
      {"limit 20 cuts a 25-character name to 19", std::string(25, 'u'), 20,
       std::u16string(19, u'u') + std::u16string(1, u'\0')},
      {"exactly n - 1", "abcd", 5, std::u16string(u"abcd\0", 5)},
      {"limit 128", std::string(200, 'r'), 128, std::u16string(127, u'r') + std::u16string(1, u'\0')},
      {"high byte widened with its sign", "\xE9", 3, std::u16string(u"\xFFE9\0\0", 3)},
      {"0x7F keeps its value", "\x7F", 2, std::u16string(u"\x007F\0", 2)},
      {"0xFF becomes 0xFFFF", "\xFF", 2, std::u16string(u"\xFFFF\0", 2)},
      {"n = 1 gives only the terminator", "abc", 1, std::u16string(1, u'\0')},
  };
  for (const ToWideCase& c : cases) {
    // Every unit of the buffer starts as '#', and the buffer has two more units than n. A write of
    // even one unit past the limit therefore changes dst[n].
    std::vector<char16_t> dst(c.n + 2, u'#');
    // The call returns 1 in every case, including the ones that cut the source.
    EXPECT_EQ(1, mm_to_wide(dst.data(), c.source.c_str(), c.n)) << c.what;
    EXPECT_EQ(c.expected, std::u16string(dst.data(), c.n)) << c.what;
    EXPECT_EQ(u'#', dst[c.n]) << c.what << ": wrote past n";
  }
}

struct FromWideCase {
  const char* what;
  std::u16string source;
  int n;
  std::string expected;
};

TEST(ConversionTest, FromWide) {
  // Narrowing keeps units 0x00 to 0xFE as the same byte. Any unit from 0xFF up becomes a blank,
  // including sign-widened values such as 0xFFE9. The same n - 1 characters plus terminator limit
  // applies.
  const std::vector<FromWideCase> cases = {
      {"fits", u"abc", 5, std::string("abc\0\0", 5)},
      {"0xFE passes, 0xFF becomes a blank", u"\x00FE\x00FF", 3, std::string("\xFE \0", 3)},
      {"a widened 0xE9 comes back as a blank", u"\xFFE9", 2, std::string(" \0", 2)},
      {"limit 128 of 200 units", std::u16string(200, u'w'), 128, std::string(127, 'w') + std::string(1, '\0')},
      {"limit 20", std::u16string(30, u'n'), 20, std::string(19, 'n') + std::string(1, '\0')},
      {"units above 0xFF are blanks", u"a\x0100z", 4, std::string("a z\0", 4)},
  };
  for (const FromWideCase& c : cases) {
    std::vector<char> dst(c.n + 2, '#');
    EXPECT_EQ(1, mm_from_wide(dst.data(), c.source.c_str(), c.n)) << c.what;
    EXPECT_EQ(c.expected, std::string(dst.data(), c.n)) << c.what;
    EXPECT_EQ('#', dst[c.n]) << c.what << ": wrote past n";
  }
}

// 0xE9 widens to 0xFFE9, and narrowing turns that into a blank, so a byte above 0x7F does not
// survive a round trip.
TEST(ConversionTest, RoundTripOfHighByteIsLost) {
  char16_t wide[2];
  char narrow[2];
  mm_to_wide(wide, "\xE9", 2);
  EXPECT_EQ(0xFFE9, wide[0]);
  mm_from_wide(narrow, wide, 2);
  EXPECT_EQ(' ', narrow[0]);
}

// With n = 0, not even the terminator is written, and both calls still return 1.
TEST(ConversionTest, ZeroLengthWritesNothing) {
  char16_t wide[4] = {u'x', u'x', u'x', u'x'};
  char narrow[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(1, mm_to_wide(wide, "abc", 0));
  EXPECT_EQ(1, mm_from_wide(narrow, u"abc", 0));
  EXPECT_EQ(u'x', wide[0]);
  EXPECT_EQ('x', narrow[0]);
}

// A null source is treated as an empty string, so all n destination units are set to zero.
TEST(ConversionTest, NullSourceIsEmpty) {
  char16_t wide[3] = {u'x', u'x', u'x'};
  char narrow[3] = {'x', 'x', 'x'};
  mm_to_wide(wide, nullptr, 3);
  mm_from_wide(narrow, nullptr, 3);
  EXPECT_EQ(std::u16string(3, u'\0'), std::u16string(wide, 3));
  EXPECT_EQ(std::string(3, '\0'), std::string(narrow, 3));
}

// DebugLines receives what mm_trace sends to the debug output for as long as it lives. The format
// string and its arguments are expanded printf-style.
TEST(TraceTest, WritesTheFormattedLine) {
  mmtest::DebugLines lines;
  mm_trace("MM: Adding server %s:%d\n", "10.0.0.1", 80);
  EXPECT_EQ(std::vector<std::string>{"MM: Adding server 10.0.0.1:80\n"}, lines.Take());
}

// A 5000-character argument gives one line of exactly 1023 characters. The cut keeps the final
// newline, so the line is still ended.
TEST(TraceTest, LongLineIsCutAndStillEndsTheLine) {
  mmtest::DebugLines lines;
  std::string longText(5000, 'x');
  mm_trace("MM: %s\n", longText.c_str());
  std::vector<std::string> taken = lines.Take();
  ASSERT_EQ(1u, taken.size());
  EXPECT_EQ(1023u, taken[0].size());
  EXPECT_EQ("MM: xxx", taken[0].substr(0, 7));
  EXPECT_EQ('\n', taken[0].back());
}

// Each of the four release functions returns 1 when it is given a null list.
TEST(ReleaseTest, EveryReleaseAcceptsNull) {
  EXPECT_EQ(1, matchmaker_gamelist_free(nullptr));
  EXPECT_EQ(1, matchmaker_chatserver_list_free(nullptr));
  EXPECT_EQ(1, matchmaker_chatroom_list_free(nullptr));
  EXPECT_EQ(1, matchmaker_chatroom_members_free(nullptr));
}

}  // namespace
