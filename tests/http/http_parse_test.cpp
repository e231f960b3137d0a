/*
 * Table-driven checks of the HTTP text readers: date formatting and reading in several time zones,
 * status lines, header names, the per-line head rules and the head length limit, the body framing
 * decided from a whole reply head, Content-Range totals, Content-Length lists and Location
 * splitting. ReadHead feeds a head to HttpReplyHead::OnLine one line at a time, as the receive
 * does, and the body tests read a head that way before calling DecideBody or UnsatisfiedTotal.
 * ZoneGuard pins TZ for a scope, so results that depend on local time are fixed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kit/http_date.h"
#include "kit/http_header.h"
#include "kit/http_reply_head.h"

namespace {
using namespace QAVAPI;

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
 public:
  // The old value is copied into old_ because a later setenv may overwrite the storage getenv
  // returned; tzset makes the time functions pick up the new zone at once rather than on some
  // later call.
  explicit ZoneGuard(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Puts back exactly what was there before: the old value if TZ was set, otherwise no TZ at all
  // rather than an empty one.
  ~ZoneGuard() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

constexpr int32_t k1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 UTC

TEST(HttpDate, WritesTheRfc1123FormOfLocalStandardTime) {
  {
    ZoneGuard zone("UTC");
    EXPECT_EQ(FormatHttpDate(k1994), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // The largest signed 32-bit value still formats, so the writer covers the whole non-negative
    // 32-bit range.
    EXPECT_EQ(FormatHttpDate(0x7FFFFFFF), "Tue, 19 Jan 2038 03:14:07 GMT");
  }
  {
    // Five hours west in winter, and still five (not four) in summer.
    ZoneGuard zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(FormatHttpDate(k1994), "Sun, 06 Nov 1994 03:49:37 GMT");
    EXPECT_EQ(FormatHttpDate(1183282800), "Sun, 01 Jul 2007 04:40:00 GMT");
  }
}

// Each value must come back unchanged after being written and read in the same zone, including a
// southern-hemisphere zone with summer time and one with a half-hour offset.
TEST(HttpDate, ReadsWhatItWritesInAnyZoneAndSeason) {
  for (const char* zone : {"UTC", "EST5EDT,M3.2.0,M11.1.0", "AEST-10AEDT,M10.1.0,M4.1.0/3", "IST-5:30"}) {
    ZoneGuard guard(zone);
    // 86400 is one day after zero; 1183282800 is the summer case used above, so both seasons are
    // covered in every zone.
    for (uint32_t t : {uint32_t(86400), uint32_t(k1994), uint32_t(1183282800), uint32_t(1700000000)}) {
      EXPECT_EQ(ParseHttpDate(FormatHttpDate(t)), static_cast<int32_t>(t)) << zone << " " << t;
    }
  }
}

struct DateCase {
  const char* text;
  int32_t expected;
};

class HttpDateRead : public ::testing::TestWithParam<DateCase> {};

// Run in UTC so each expected value is plain seconds from zero; in the table, 0 means the text
// could not be read and -1 means a readable date outside 0 to 0x7FFFFFFF.
TEST_P(HttpDateRead, InUtc) {
  ZoneGuard zone("UTC");
  EXPECT_EQ(ParseHttpDate(GetParam().text), GetParam().expected) << "'" << GetParam().text << "'";
}

// 0 is also the true result for the first second of 1970, so callers cannot tell that date from
// unreadable text. A two-digit 00 counts from 1900 and falls before zero, giving -1 instead.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpDateRead,
    ::testing::Values(
        // The three forms.
        DateCase{"Sun, 06 Nov 1994 08:49:37 GMT", k1994}, DateCase{"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
        DateCase{"Sun Nov  6 08:49:37 1994", k1994},
        // Leading blanks, capitals, one-digit day, missing zone.
        DateCase{"   Sun, 06 NOV 1994 08:49:37 GMT", k1994}, DateCase{"Sun, 6 Nov 1994 08:49:37", k1994},
        DateCase{"Sun Nov 6 08:49:37 1994 ", k1994},
        // Two-digit years count from 1900; four-digit ones as written.
        DateCase{"Thu, 01 Jan 70 00:00:00 GMT", 0}, DateCase{"Fri, 01 Jan 99 00:00:00 GMT", 915148800},
        DateCase{"Sat, 01 Jan 2000 00:00:00 GMT", 946684800}, DateCase{"Sat, 01-Jan-00 00:00:00 GMT", -1},
        // The edges of 32-bit time.
        DateCase{"Tue, 19 Jan 2038 03:14:07 GMT", 0x7FFFFFFF}, DateCase{"Tue, 19 Jan 2038 03:14:08 GMT", -1},
        DateCase{"Wed, 31 Dec 1969 23:59:59 GMT", -1}, DateCase{"Mon, 01 Jan 2120 00:00:00 GMT", -1},
        DateCase{"Mon, 01 Jan 9999 00:00:00 GMT", -1},
        // Days beyond the month run on, as a calendar conversion does.
        DateCase{"Sun, 31 Feb 1994 00:00:00 GMT", 762652800},
        // Bad months.
        DateCase{"Sun, 06 nov 1994 08:49:37 GMT", 0}, DateCase{"Sun, 06 NoV 1994 08:49:37 GMT", 0},
        DateCase{"Sun, 06 Nox 1994 08:49:37 GMT", 0}, DateCase{"Sun, 06 No", 0},
        // Not digits, or too many of them.
        DateCase{"Sun, 0x Nov 1994 08:49:37 GMT", 0}, DateCase{"Sun, 006 Nov 1994 08:49:37 GMT", 0},
        DateCase{"Sun, 06 Nov 19x4 08:49:37 GMT", 0}, DateCase{"Sun, 06 Nov 01994 08:49:37 GMT", 0},
        DateCase{"Sun, 06 Nov 99999999999999 08:49:37 GMT", 0}, DateCase{"Sun Nov  6 08:49:37 +1994", 0},
        DateCase{"Sun, 06 Nov 1994 8:49:37 GMT", 0}, DateCase{"Sun, 06 Nov 1994 08:4x:37 GMT", 0},
        DateCase{"Sun, 06 Nov 1994 08-49-37 GMT", 0}, DateCase{"Sun, 06 Nov 1994 08:49:3", 0},
        // Cut short anywhere.
        DateCase{"", 0}, DateCase{"   ", 0}, DateCase{"Sun,", 0}, DateCase{"Sun, 06", 0}, DateCase{"Sun, 06 Nov", 0},
        DateCase{"Sun, 06 Nov 1994", 0}, DateCase{"Sun Nov  6", 0}, DateCase{"Sun Nov  6 08:49:37", 0},
        DateCase{"Sun Nov  6 08:49:37 ", 0}));

// Read whole, the trailing "123" would make the year too many digits, so the result shows that
// only the given length, ending at "1994", is read. A null pointer with length 0 reads as
// unreadable.
TEST(HttpDate, ReadsOnlyTheLengthGiven) {
  ZoneGuard zone("UTC");
  const std::string text = "Sun Nov  6 08:49:37 1994123";
  EXPECT_EQ(ParseHttpDate(text.data(), text.size() - 3), k1994);
  EXPECT_EQ(ParseHttpDate(nullptr, 0), 0);
}

struct StatusCase {
  const char* line;
  bool ok;
  int32_t status;
};

// The first word is skipped whatever it holds ("X 302"), blanks around the code are skipped, and
// text after the digits is ignored even with no space ("200OK"). A sign is accepted, and a code
// too large for 32 bits becomes 2147483647. A line fails when no digits follow the first word,
// including "200" alone, which is taken as the word.
TEST(HttpStatusLine, Table) {
  const StatusCase cases[] = {
      {"HTTP/1.1 200 OK", true, 200},
      {"HTTP/1.0 404 Not Found", true, 404},
      {"X 302", true, 302},
      {"HTTP/1.1 200OK", true, 200},
      {"  HTTP/1.1   206   Partial", true, 206},
      {"HTTP/1.1 -5", true, -5},
      {"HTTP/1.1 99999999999999999999", true, 2147483647},
      {"HTTP/1.1", false, 0},
      {"HTTP/1.1 OK", false, 0},
      {"200", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"HTTP/1.1 -", false, 0},
  };
  for (const auto& c : cases) {
    int32_t status = 0;
    EXPECT_EQ(ParseStatusLine(c.line, std::strlen(c.line), &status), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(status, c.status) << c.line;
    }
  }
  // A first word 100000 bytes long is still skipped, so this reader sets no word length of its
  // own.
  const std::string longWord = std::string(100000, 'H') + " 200";
  int32_t status = 0;
  ASSERT_TRUE(ParseStatusLine(longWord.data(), longWord.size(), &status));
  EXPECT_EQ(status, 200);
}

// A name is matched without regard to case and only in full: a prefix, a longer name, or a blank
// before the colon gives kIgnored. The value is taken after the colon with leading blanks and tabs
// dropped, and an empty line gives kEnd.
TEST(HttpHeaderLineParse, NamesInAnyCaseAndOnlyWhole) {
  struct Case {
    const char* line;
    HttpHeader kind;
    const char* value;
  };
  const Case cases[] = {
      {"", HttpHeader::kEnd, ""},
      {"Content-Length: 12", HttpHeader::kContentLength, "12"},
      {"content-length:12", HttpHeader::kContentLength, "12"},
      {"CONTENT-LENGTH: \t 12", HttpHeader::kContentLength, "12"},
      {"Content-Type: text/plain", HttpHeader::kContentType, "text/plain"},
      {"last-modified: Sun, 06 Nov 1994 08:49:37 GMT", HttpHeader::kLastModified, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"LOCATION: http://a/b", HttpHeader::kLocation, "http://a/b"},
      {"Location:", HttpHeader::kLocation, ""},
      {"Transfer-Encoding: chunked", HttpHeader::kTransferEncoding, "chunked"},
      {"content-range: bytes 0-1/2", HttpHeader::kContentRange, "bytes 0-1/2"},
      // Part of a known name, or more than it, is another name.
      {"Content: 5", HttpHeader::kIgnored, ""},
      {"C: 3", HttpHeader::kIgnored, ""},
      {": 3", HttpHeader::kIgnored, ""},
      {"Loc: http://a/b", HttpHeader::kIgnored, ""},
      {"Content-Lengths: 5", HttpHeader::kIgnored, ""},
      {"Content-Length : 5", HttpHeader::kIgnored, ""},
      {"Transfer-Encodin: chunked", HttpHeader::kIgnored, ""},
      {"Server: test", HttpHeader::kIgnored, ""},
      {"no colon at all", HttpHeader::kIgnored, ""},
      {"Date: Sun, 06 Nov 1994 08:49:37 GMT", HttpHeader::kIgnored, ""},
  };
  for (const auto& c : cases) {
    const HttpHeaderLine line = ParseHeaderLine(c.line, std::strlen(c.line));
    EXPECT_EQ(line.kind, c.kind) << c.line;
    // Only kinds that carry a value are checked for it; for kIgnored and kEnd the value is left
    // unchecked.
    if (c.kind != HttpHeader::kIgnored && c.kind != HttpHeader::kEnd) {
      EXPECT_EQ(line.value, c.value) << c.line;
    }
  }
}

// Each line as the receive hands it over, CR LF removed.
TEST(HttpHeadRulesCheck, LinesKeepTheirRules) {
  struct Case {
    std::string line;
    bool statusLine;
    KitStatus status;
  };
  // A CR or LF left inside a line fails. A status line may start with a blank, but a header line
  // may not, so lines like " 0" and "\t, gzip" fail. A header name may not contain a blank or end
  // with one before the colon. A line with no colon passes here, and a NUL inside a value passes.
  const Case cases[] = {
      {"HTTP/1.1 200 OK", true, QS_Success},
      {" HTTP/1.1 200 OK", true, QS_Success},
      {"HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n", true, QS_HTTP_InvalidHeader},
      {"HTTP/1.1 200 OK\r", true, QS_HTTP_InvalidHeader},
      {"Content-Type: text/plain", false, QS_Success},
      {"Content-Type:text/plain", false, QS_Success},
      {"X-Anything: a b\tc", false, QS_Success},
      {"no colon at all", false, QS_Success},
      {"Content-Type: text/plain\nTransfer-Encoding: chunked", false, QS_HTTP_InvalidHeader},
      {"Content-Type: text/plain\rTransfer-Encoding: chunked", false, QS_HTTP_InvalidHeader},
      {"Transfer-Encoding : chunked", false, QS_HTTP_InvalidHeader},
      {"Content-Length\t: 5", false, QS_HTTP_InvalidHeader},
      {"X Y: 1", false, QS_HTTP_InvalidHeader},
      {" 0", false, QS_HTTP_InvalidHeader},
      {"\t, gzip", false, QS_HTTP_InvalidHeader},
      {std::string("X: a\0b", 6), false, QS_Success},
  };
  for (const auto& c : cases) {
    HttpHeadRules rules;
    EXPECT_EQ(rules.CheckLine(c.line.data(), c.line.size(), c.statusLine), c.status) << c.line;
  }
}

// Each line counts with its CR LF: 65 lines of 998 bytes make 65000; the long line adds kMaxLength
// − 65000 − 4 + 2, and the empty line's 2 bytes bring the total to exactly kMaxLength. The limit
// is reached but not exceeded, and one more empty line goes past it. The first line is marked as
// the status line.
TEST(HttpHeadRulesCheck, TheHeadLengthCountsEveryLineWithItsEnd) {
  HttpHeadRules rules;
  const std::string line(998, 'x');  // 1,000 bytes with CR LF
  for (int i = 0; i < 65; ++i) ASSERT_EQ(rules.CheckLine(line.data(), line.size(), i == 0), QS_Success) << i;
  const std::string rest(HttpHeadRules::kMaxLength - 65000 - 4, 'y');
  EXPECT_EQ(rules.CheckLine(rest.data(), rest.size(), false), QS_Success);
  EXPECT_EQ(rules.CheckLine("", 0, false), QS_Success) << "the empty line fills the head exactly";
  EXPECT_EQ(rules.CheckLine("", 0, false), QS_HTTP_HeadTooLong);
}

// Feeds a head's lines (each ended by CR LF) as the receive hands them over.
KitStatus ReadHead(const std::string& text, HttpReplyHead* head) {
  size_t start = 0;
  for (;;) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) return QS_Pending;
    const KitStatus status = head->OnLine(text.data() + start, end - start);
    if (status != QS_Pending) return status;
    start = end + 2;
  }
}

// How every reader frames a reply's body, from its head and the range that
// was asked for (-1: none).
TEST(HttpBodyDecision, OneDecisionFramesEveryBody) {
  using End = HttpBodyFraming::End;
  // In each row, length is -1 when unknown and at is the offset the body starts at, -1 when the
  // body is not a range. Chunked framing wins over a length, and any coding list other than a
  // single chunked fails. 204 and 304 get no body whatever their fields say. A 206 must answer a
  // range that was asked for, start at rangeFrom and run to the last byte when the total is known.
  // Chunked or close-ended 206 bodies take their length from the range, so 5-9 gives 5.
  const KitStatus kBad = QS_HTTP_InvalidHeader;
  const std::string part = "HTTP/1.1 206 Partial Content\r\n";
  struct Case {
    const char* name;
    std::string head;
    int64_t rangeFrom;
    KitStatus status;
    End end;
    int64_t length;
    int64_t at;
    int32_t httpStatus;
  };
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", -1, QS_Success, End::kLength, 5, -1, 200},
      {"length 0 is an empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", -1, QS_Success, End::kNone, 0,
       -1, 200},
      {"two lengths that agree", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\n", -1,
       QS_Success, End::kLength, 3, -1, 200},
      {"no length reads to the close", "HTTP/1.1 200 OK\r\n\r\n", -1, QS_Success, End::kClose, -1, -1, 200},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", -1, QS_Success, End::kChunks, -1, -1,
       200},
      {"chunked over a length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: Chunked\r\n\r\n", -1,
       QS_Success, End::kChunks, -1, -1, 200},
      {"another coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", -1, kBad, End::kClose, -1, -1, 200},
      {"chunked, then another", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", -1, kBad,
       End::kClose, -1, -1, 200},
      {"chunked twice",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", -1, kBad,
       End::kClose, -1, -1, 200},
      // A field is one list over all its lines; empty elements are skipped.
      {"chunked, then an empty element", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked,\r\n\r\n", -1, QS_Success,
       End::kChunks, -1, -1, 200},
      {"an empty element, then chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: , chunked \r\n\r\n", -1,
       QS_Success, End::kChunks, -1, -1, 200},
      {"an empty coding line, then chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\nTransfer-Encoding: chunked\r\n\r\n", -1, QS_Success,
       End::kChunks, -1, -1, 200},
      {"chunked, then an empty coding line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: ,\r\n\r\n", -1, QS_Success,
       End::kChunks, -1, -1, 200},
      {"chunked twice in one list", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked,,chunked\r\n\r\n", -1, kBad,
       End::kClose, -1, -1, 200},
      {"only empty codings", "HTTP/1.1 200 OK\r\nTransfer-Encoding: ,\r\nContent-Length: 5\r\n\r\n", -1, kBad,
       End::kClose, -1, -1, 200},
      {"a length listed twice", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n", -1, QS_Success, End::kLength,
       5, -1, 200},
      {"a length after an empty element", "HTTP/1.1 200 OK\r\nContent-Length: ,5\r\n\r\n", -1, QS_Success,
       End::kLength, 5, -1, 200},
      {"a length twice around an empty element", "HTTP/1.1 200 OK\r\nContent-Length: 5,,5\r\n\r\n", -1,
       QS_Success, End::kLength, 5, -1, 200},
      {"an empty length line beside a length",
       "HTTP/1.1 200 OK\r\nContent-Length:\r\nContent-Length: 5\r\n\r\n", -1, QS_Success, End::kLength, 5, -1,
       200},
      {"a listed length over lines", "HTTP/1.1 200 OK\r\nContent-Length: 0, 0\r\nContent-Length: 0\r\n\r\n", -1,
       QS_Success, End::kNone, 0, -1, 200},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", -1, QS_Success, End::kNone, -1,
       -1, 204},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", -1, QS_Success,
       End::kNone, -1, -1, 304},
      {"204 whose coding names nothing", "HTTP/1.1 204 No Content\r\nTransfer-Encoding: ,\r\n\r\n", -1,
       QS_Success, End::kNone, -1, -1, 204},
      {"304 with a coding other than chunked", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: gzip\r\n\r\n",
       -1, QS_Success, End::kNone, -1, -1, 304},
      {"101 is final, without a body", "HTTP/1.1 101 Switching Protocols\r\n\r\n", -1, QS_Success, End::kNone, -1,
       -1, 101},
      {"100 and 103 are skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n",
       -1, QS_Success, End::kLength, 2, -1, 200},
      {"an interim reply's fields are not the final one's",
       "HTTP/1.1 100 Continue\r\nContent-Length: 9\r\nTransfer-Encoding: gzip\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", -1,
       QS_Success, End::kClose, -1, -1, 200},
      {"206 with its length", part + "Content-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\n", 5, QS_Success,
       End::kLength, 5, 5, 206},
      {"206 chunked holds the range", part + "Content-Range: bytes 5-9/*\r\nTransfer-Encoding: chunked\r\n\r\n", 5,
       QS_Success, End::kChunks, 5, 5, 206},
      {"206 to the close holds the range", part + "Content-Range: bytes 5-9/10\r\n\r\n", 5, QS_Success, End::kClose,
       5, 5, 206},
      {"206 unasked", part + "Content-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\n", -1, kBad, End::kClose, -1,
       -1, 206},
      {"206 from elsewhere", part + "Content-Range: bytes 4-9/10\r\nContent-Length: 6\r\n\r\n", 5, kBad,
       End::kClose, -1, -1, 206},
      {"206 short of the end", part + "Content-Range: bytes 5-7/10\r\nContent-Length: 3\r\n\r\n", 5, kBad,
       End::kClose, -1, -1, 206},
      {"206 with its length listed twice", part + "Content-Range: bytes 5-9/10\r\nContent-Length: 5,5\r\n\r\n", 5,
       QS_Success, End::kLength, 5, 5, 206},
      {"206 whose length differs", part + "Content-Range: bytes 5-9/10\r\nContent-Length: 4\r\n\r\n", 5, kBad,
       End::kClose, -1, -1, 206},
      {"206 without a range", part + "Content-Length: 5\r\n\r\n", 5, kBad, End::kClose, -1, -1, 206},
      {"206 unsatisfied", part + "Content-Range: bytes */10\r\n\r\n", 5, kBad, End::kClose, -1, -1, 206},
      {"206 past 32 bits", part + "Content-Range: bytes 0-4294967295/*\r\n\r\n", 0, QS_WSAENOBUFS, End::kClose, -1,
       -1, 206},
      {"a 200 to a range replaces the file", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 5, QS_Success,
       End::kLength, 5, -1, 200},
  };
  // A head that fails to read ends the row; when the decision fails, the framing is not checked,
  // since only the status is defined then.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReplyHead head;
    const KitStatus read = ReadHead(c.head, &head);
    EXPECT_EQ(read, QS_Success);
    if (read != QS_Success) continue;
    EXPECT_EQ(head.Status(), c.httpStatus);
    HttpBodyFraming framing;
    EXPECT_EQ(head.DecideBody(c.rangeFrom, &framing), c.status);
    if (c.status != QS_Success) continue;
    EXPECT_EQ(framing.end, c.end);
    EXPECT_EQ(framing.length, c.length);
    EXPECT_EQ(framing.at, c.at);
  }
}

// These heads fail inside OnLine, so DecideBody is never reached: lengths that disagree or are not
// numbers, a length field holding nothing even on a 204, a status line that is not one, and a bad
// line in an interim head. The length limit counts every interim head together with the final one.
TEST(HttpBodyDecision, HeadsThatFailBeforeTheirEnd) {
  const struct {
    const char* name;
    std::string head;
    KitStatus status;
  } cases[] = {
      {"lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 5\r\n\r\n",
       QS_HTTP_InvalidHeader},
      {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", QS_HTTP_InvalidHeader},
      {"listed lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n", QS_HTTP_InvalidHeader},
      {"a listed length, then junk", "HTTP/1.1 200 OK\r\nContent-Length: 5, x\r\n\r\n", QS_HTTP_InvalidHeader},
      {"a listed length, then another line that differs",
       "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\nContent-Length: 6\r\n\r\n", QS_HTTP_InvalidHeader},
      {"an empty length alone", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", QS_HTTP_InvalidHeader},
      {"a length of empty elements alone", "HTTP/1.1 204 No Content\r\nContent-Length: ,\r\n\r\n",
       QS_HTTP_InvalidHeader},
      {"no status", "garbage\r\n\r\n", QS_HTTP_InvalidHeader},
      {"a broken line in an interim head", "HTTP/1.1 100 Continue\r\n X: 1\r\n\r\n", QS_HTTP_InvalidHeader},
      {"interim heads past the limit together",
       [] {
         std::string text;
         while (text.size() <= HttpHeadRules::kMaxLength) text += "HTTP/1.1 100 Continue\r\n\r\n";
         return text + "HTTP/1.1 200 OK\r\n\r\n";
       }(),
       QS_HTTP_HeadTooLong},
  };
  for (const auto& c : cases) {
    HttpReplyHead head;
    EXPECT_EQ(ReadHead(c.head, &head), c.status) << c.name;
  }
}

TEST(HttpBodyDecision, OnlyAnUnsatisfiedRangeNamesTheResourceSize) {
  const struct {
    const char* range;
    int64_t total;
  } cases[] = {{"bytes */17", 17}, {"BYTES  */0 ", 0}, {"bytes */", -1}, {"bytes */x", -1},
               {"bytes 0-16/17", -1}, {"*/17", -1}, {"bytes */17/", -1}};
  for (const auto& c : cases) {
    HttpReplyHead head;
    const std::string text = std::string("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: ") + c.range + "\r\n\r\n";
    ASSERT_EQ(ReadHead(text, &head), QS_Success) << c.range;
    EXPECT_EQ(head.UnsatisfiedTotal(), c.total) << c.range;
  }
}

// On failure the output keeps its sentinel -7, which shows it is written only on success. An empty
// value succeeds with -1. Every element of a list must be the same number, so "5, 05" passes but
// "5, 6" fails. No sign is allowed, and the largest value is 2147483647.
TEST(HttpHeaderLineParse, ContentLengthIsDigitsWithinThirtyOneBits) {
  struct Case {
    const char* value;
    bool ok;
    int32_t length;
  };
  const Case cases[] = {
      {"0", true, 0},          {"1234", true, 1234},        {"2147483647", true, 2147483647},
      {"12  ", true, 12},      {"2147483648", false, 0},    {"99999999999999999999", false, 0},
      {"-1", false, 0},        {"+5", false, 0},            {"", true, -1},
      {"abc", false, 0},       {"12abc", false, 0},         {"0x10", false, 0},
      {"1 2", false, 0},
      // A list of one value, empty elements skipped; -1 when it holds none.
      {"5, 5", true, 5},       {" 5 ,\t5 ", true, 5},       {",5", true, 5},
      {"5,", true, 5},         {"5,,5", true, 5},           {"5, 05", true, 5},
      {",", true, -1},         {"5, 6", false, 0},          {"5,6,5", false, 0},
      {"5, x", false, 0},      {"5,-5", false, 0},          {"5, 2147483648", false, 0},
  };
  for (const auto& c : cases) {
    int32_t length = -7;
    EXPECT_EQ(ParseContentLength(c.value, &length), c.ok) << c.value;
    EXPECT_EQ(length, c.ok ? c.length : -7) << c.value;
  }
}

// The value must contain "://", and the host runs from there to the next "/", which starts the
// path. Any scheme, or none, is accepted, and trailing blanks are dropped. On failure both outputs
// keep "old", and a blank or line break inside the host or path fails.
TEST(HttpHeaderLineParse, LocationSplitsHostAndPath) {
  struct Case {
    const char* value;
    bool ok;
    const char* host;
    const char* path;
  };
  const Case cases[] = {
      {"http://example.test/a/b?c", true, "example.test", "/a/b?c"},
      {"https://127.0.0.1:8080/x", true, "127.0.0.1:8080", "/x"},
      {"anything://h/", true, "h", "/"},
      {"://h/p", true, "h", "/p"},
      {"http://h/p  ", true, "h", "/p"},
      {"/relative/path", false, "", ""},
      {"http://host-without-path", false, "", ""},
      {"http:/h/p", false, "", ""},
      {"", false, "", ""},
      // Text that would become part of the next request's lines.
      {"http://h/p\nX-Evil: 1", false, "", ""},
      {"http://h\r\nX: 1/p", false, "", ""},
      {"http://h/p q", false, "", ""},
      {"http://h h/p", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string host = "old", path = "old";
    EXPECT_EQ(ParseLocation(c.value, &host, &path), c.ok) << c.value;
    EXPECT_EQ(host, c.ok ? c.host : "old") << c.value;
    EXPECT_EQ(path, c.ok ? c.path : "old") << c.value;
  }
}

}  // namespace
