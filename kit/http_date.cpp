/*
 * Converts between seconds since 1970 and HTTP date text, shifting by the zone's standard offset
 * in both directions. Formatting breaks the shifted time into fields with gmtime_r. Parsing walks
 * the text with Cursor, taking the day, month, year and clock in whichever order the accepted
 * forms put them, then counts the seconds with DaysFromCivil.
 */
#include "kit/http_date.h"

#include <cstdio>
#include <ctime>

namespace QAVAPI {
namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// A day has at most two digits, a year at most four: longer runs are not
// dates, and the bound keeps the arithmetic far from overflow.
constexpr int kMaxDayDigits = 2;
constexpr int kMaxYearDigits = 4;

// Seconds west of UTC of local standard time.
long StandardOffset() {
  // tzset sets the global timezone from TZ before it is read; that value leaves out daylight
  // saving.
  tzset();
  return timezone;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March so the leap day comes last; January and February belong to the
  // year before.
  year -= month <= 2;
  // Floor division: year -1 falls in era -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  // March gives 0 and January 1 gives 306, from (153*10+2)/5 + 0.
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

class Cursor {
 public:
  Cursor(const char* text, size_t length) : p_(text), end_(text + length) {}
  bool AtEnd() const { return p_ == end_; }
  // Past the end it returns '\0', which matches no digit, colon or blank.
  char Peek(size_t ahead = 0) const { return static_cast<size_t>(end_ - p_) > ahead ? p_[ahead] : '\0'; }
  void Advance(size_t n = 1) { p_ += n; }
  void SkipBlanks() {
    while (!AtEnd() && (*p_ == ' ' || *p_ == '\t')) ++p_;
  }
  void SkipBlanksAndDashes() {
    while (!AtEnd() && (*p_ == ' ' || *p_ == '\t' || *p_ == '-')) ++p_;
  }
  // A word up to the next blank; false when the text ends first.
  bool SkipWord() {
    while (!AtEnd() && *p_ != ' ' && *p_ != '\t') ++p_;
    return !AtEnd();
  }
  // Digits only, between one and maxDigits of them, up to a stop
  // character; with endOk the end of the text also stops the number.
  bool Number(int maxDigits, bool stopAtDash, bool endOk, int* value) {
    int digits = 0;
    int result = 0;
    while (!AtEnd() && *p_ != ' ' && *p_ != '\t' && !(stopAtDash && *p_ == '-')) {
      if (*p_ < '0' || *p_ > '9' || ++digits > maxDigits) return false;
      result = result * 10 + (*p_ - '0');
      ++p_;
    }
    // Without endOk, the number must be followed by a stop character.
    if (digits == 0 || (AtEnd() && !endOk)) return false;
    *value = result;
    return true;
  }
  bool TwoDigits(int* value) {
    if (!IsDigit(Peek(0)) || !IsDigit(Peek(1))) return false;
    *value = (p_[0] - '0') * 10 + (p_[1] - '0');
    p_ += 2;
    return true;
  }
  bool Month(int* month) {
    if (static_cast<size_t>(end_ - p_) < 3) return false;
    for (int i = 0; i < 12; ++i) {
      const char* name = kMonths[i];
      const bool capitalised = p_[0] == name[0] && p_[1] == name[1] && p_[2] == name[2];
      // Accepts "Jan" and "JAN" but not "jan".
      const bool capitals = p_[0] == name[0] && p_[1] == name[1] - 'a' + 'A' && p_[2] == name[2] - 'a' + 'A';
      if (capitalised || capitals) {
        *month = i + 1;
        p_ += 3;
        return true;
      }
    }
    return false;
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

 private:
  const char* p_;
  const char* end_;
};

}  // namespace

std::string FormatHttpDate(uint32_t time) {
  const time_t local = static_cast<time_t>(static_cast<int64_t>(time) - StandardOffset());
  struct tm fields {};
  if (!gmtime_r(&local, &fields)) return std::string();
  char text[40];
  snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[fields.tm_wday], fields.tm_mday,
           kMonths[fields.tm_mon], fields.tm_year + 1900, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

int32_t ParseHttpDate(const char* text, size_t length) {
  if (!text) return 0;
  Cursor in(text, length);
  in.SkipBlanks();
  if (!in.SkipWord()) return 0;
  in.SkipBlanks();

  int day = -1;
  // RFC 1123 and RFC 850 put the day before the month, while asctime puts it after, so day stays
  // -1 until then.
  if (Cursor::IsDigit(in.Peek())) {
    if (!in.Number(kMaxDayDigits, true, false, &day)) return 0;
    in.SkipBlanksAndDashes();
  }
  int month = 0;
  if (!in.Month(&month)) return 0;
  in.SkipBlanksAndDashes();
  if (day < 0) {
    if (!in.Number(kMaxDayDigits, true, false, &day)) return 0;
    in.SkipBlanksAndDashes();
  }
  int year = -1;
  // A ':' two characters on means the clock comes next and the year comes last, as in asctime.
  if (in.Peek(2) != ':') {
    if (!in.Number(kMaxYearDigits, false, true, &year)) return 0;
  }
  in.SkipBlanks();
  int hour = 0, minute = 0, second = 0;
  if (!in.TwoDigits(&hour) || in.Peek() != ':') return 0;
  in.Advance();
  if (!in.TwoDigits(&minute) || in.Peek() != ':') return 0;
  in.Advance();
  if (!in.TwoDigits(&second)) return 0;
  in.SkipBlanks();
  if (year < 0 && !in.Number(kMaxYearDigits, false, true, &year)) return 0;
  // RFC 850's two-digit year 94 becomes 1994.
  if (year < 100) year += 1900;

  // Adding the standard offset undoes the shift FormatHttpDate applies, so formatting the result
  // gives back the same digits.
  const int64_t seconds = DaysFromCivil(year, month, 1) * 86400 + static_cast<int64_t>(day - 1) * 86400 +
                          hour * 3600 + minute * 60 + second + StandardOffset();
  // Dates before 1970 or past INT32_MAX give -1, which stays distinct from 0 for unreadable text.
  if (seconds < 0 || seconds > INT32_MAX) return -1;
  return static_cast<int32_t>(seconds);
}

}  // namespace QAVAPI
