/*
 * Checks and parses the head of an HTTP reply one line at a time. HttpHeadRules::CheckLine keeps a
 * running byte count across every call, including interim replies, and rejects lines that break
 * the head's rules. The free functions keep no state: ParseStatusLine reads the status number, and
 * ParseHeaderLine sorts a line into a known header kind plus its raw value. The value parsers for
 * Content-Length, Transfer-Encoding, Content-Range and Location then read that value, sharing
 * ForEachElement for comma lists and ReadNumber for range numbers.
 */
#include "kit/http_header.h"

#include <cstring>
#include <limits>

#include "platform/control_bytes.h"

namespace QAVAPI {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return IsBlank(c) || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Matches only the whole name, ASCII case folded: "content-length" matches "Content-Length", but
// "Content-Lengths" fails on length before any byte is compared.
bool NameMatches(const char* name, size_t length, const char* known) {
  if (length != std::strlen(known)) return false;
  for (size_t i = 0; i < length; ++i) {
    if (Lower(name[i]) != Lower(known[i])) return false;
  }
  return true;
}

// Eighteen digits reach at most 10^18-1, below the int64 maximum, so value*10+digit in ReadNumber
// cannot overflow.
constexpr size_t kMaxRangeDigits = 18;

// Reads decimal digits at i; false without any or with too many.
bool ReadNumber(const std::string& text, size_t* i, int64_t* number) {
  const size_t start = *i;
  int64_t value = 0;
  while (*i < text.size() && IsDigit(text[*i])) {
    // The check runs before a 19th digit is taken, so an over-long number fails the read instead
    // of being cut short.
    if (*i - start == kMaxRangeDigits) return false;
    value = value * 10 + (text[(*i)++] - '0');
  }
  *number = value;
  return *i > start;
}

// "bytes" and the blanks after it; i is left after them.
bool SkipRangeUnit(const std::string& value, size_t* i) {
  static const char kUnit[] = "bytes";
  const size_t unit = sizeof kUnit - 1;
  // The size test guards value[unit], and at least one blank must follow the unit: "bytes" alone
  // or "bytes0-9" fails.
  if (value.size() <= unit || !NameMatches(value.data(), unit, kUnit) || !IsBlank(value[unit])) return false;
  *i = unit;
  while (*i < value.size() && IsBlank(value[*i])) ++*i;
  return true;
}

// Each element of a comma-separated list, blanks around it dropped and
// empty ones skipped, until `each` returns false.
template <typename Each>
bool ForEachElement(const std::string& value, Each each) {
  // The `<=` lets a trailing comma end in an empty element, which is then skipped. For "5,", the
  // elements are "5" and "", and the loop ends with start at 3.
  for (size_t start = 0; start <= value.size();) {
    size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    size_t first = start, last = end;
    while (first < last && IsBlank(value[first])) ++first;
    while (last > first && IsBlank(value[last - 1])) --last;
    // Because of the short circuit, `each` never sees an empty element.
    if (first < last && !each(value.data() + first, last - first)) return false;
    start = end + 1;
  }
  return true;
}

bool OnlyBlanksFrom(const std::string& value, size_t i) {
  for (; i < value.size(); ++i) {
    if (!IsBlank(value[i])) return false;
  }
  return true;
}

}  // namespace

KitStatus HttpHeadRules::CheckLine(const char* line, size_t length, bool statusLine) {
  // Each line is clamped to kMaxLength before it is added, so one huge length cannot wrap the
  // 32-bit total. The +2 counts the removed CR LF: a 65535-byte line gives 65537 and fails.
  length_ += static_cast<uint32_t>(length > kMaxLength ? kMaxLength : length) + 2;
  if (length_ > kMaxLength) return QS_HTTP_HeadTooLong;
  if (std::memchr(line, '\r', length) || std::memchr(line, '\n', length)) return QS_HTTP_InvalidHeader;
  // The status line and the empty closing line are only checked for length and embedded CR or LF.
  if (statusLine || length == 0) return QS_Success;
  if (IsBlank(line[0])) return QS_HTTP_InvalidHeader;
  const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
  // A line without a colon passes here, and ParseHeaderLine then ignores it.
  if (!colon) return QS_Success;
  // Any blank before the first colon fails, so "Content-Length : 5" is rejected.
  for (const char* c = line; c < colon; ++c) {
    if (IsBlank(*c)) return QS_HTTP_InvalidHeader;
  }
  return QS_Success;
}

bool ParseStatusLine(const char* line, size_t length, int32_t* status) {
  size_t i = 0;
  while (i < length && IsSpace(line[i])) ++i;
  const size_t wordStart = i;
  while (i < length && !IsSpace(line[i]) && line[i] != '\0') ++i;
  if (i == wordStart) return false;
  while (i < length && IsSpace(line[i])) ++i;
  bool negative = false;
  // Only a '-' sign makes the number negative; a '+' is skipped.
  if (i < length && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  if (i >= length || !IsDigit(line[i])) return false;
  int64_t value = 0;
  for (; i < length && IsDigit(line[i]); ++i) {
    if (value <= std::numeric_limits<int32_t>::max()) value = value * 10 + (line[i] - '0');
  }
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  *status = static_cast<int32_t>(negative ? -value : value);
  return true;
}

HttpHeaderLine ParseHeaderLine(const char* line, size_t length) {
  HttpHeaderLine result;
  if (length == 0) {
    result.kind = HttpHeader::kEnd;
    return result;
  }
  const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
  // A line with no colon keeps the default kind, kIgnored.
  if (!colon) return result;
  const size_t nameLength = static_cast<size_t>(colon - line);
  static const struct {
    const char* name;
    HttpHeader kind;
  } kKnown[] = {{"Content-Length", HttpHeader::kContentLength},
                {"Content-Type", HttpHeader::kContentType},
                {"Last-Modified", HttpHeader::kLastModified},
                {"Location", HttpHeader::kLocation},
                {"Transfer-Encoding", HttpHeader::kTransferEncoding},
                {"Content-Range", HttpHeader::kContentRange}};
  for (const auto& known : kKnown) {
    // The name is everything before the first colon, so trailing blanks in it prevent a match.
    if (NameMatches(line, nameLength, known.name)) {
      result.kind = known.kind;
      break;
    }
  }
  if (result.kind == HttpHeader::kIgnored) return result;
  size_t start = nameLength + 1;
  while (start < length && IsBlank(line[start])) ++start;
  // Trailing blanks stay in the value; the value parsers drop them.
  result.value.assign(line + start, length - start);
  return result;
}

bool ParseContentLength(const std::string& value, int32_t* length) {
  // This stays -1 when every element is empty, as in "" or " , ", and is stored as *length = -1
  // with true.
  int64_t found = -1;
  const bool ok = ForEachElement(value, [&found](const char* text, size_t size) {
    int64_t number = 0;
    for (size_t i = 0; i < size; ++i) {
      // A sign or an inner blank fails, so "5 6" is rejected.
      if (!IsDigit(text[i])) return false;
      number = number * 10 + (text[i] - '0');
      // The check after each digit keeps number at most about 2.1*10^10, well inside int64.
      if (number > std::numeric_limits<int32_t>::max()) return false;
    }
    // "5, 5" gives 5, while "5, 6" fails.
    if (found >= 0 && found != number) return false;
    found = number;
    return true;
  });
  if (!ok) return false;
  *length = static_cast<int32_t>(found);
  return true;
}

// Every non-empty element counts, and only the last decides *lastChunked. "gzip, chunked" gives 2
// and true; "chunked, gzip" gives 2 and false.
int CountCodings(const std::string& value, bool* lastChunked) {
  int count = 0;
  ForEachElement(value, [&count, lastChunked](const char* text, size_t size) {
    ++count;
    *lastChunked = NameMatches(text, size, "chunked");
    return true;
  });
  return count;
}

bool ParseContentRange(const std::string& value, HttpRange* range) {
  size_t i = 0;
  if (!SkipRangeUnit(value, &i)) return false;
  int64_t first = 0, last = 0, total = -1;
  // Tracing "bytes 0-99/200": the unit leaves i at 6, then first=0, then '-', then last=99.
  if (!ReadNumber(value, &i, &first) || i >= value.size() || value[i++] != '-') return false;
  if (!ReadNumber(value, &i, &last) || i >= value.size() || value[i++] != '/') return false;
  // A '*' leaves total at -1.
  if (i < value.size() && value[i] == '*') {
    ++i;
  } else if (!ReadNumber(value, &i, &total)) {
    return false;
  }
  if (!OnlyBlanksFrom(value, i)) return false;
  if (first > last || (total >= 0 && last >= total)) return false;
  // Only a full success writes *range; on any failure it is untouched.
  range->first = first;
  range->last = last;
  range->total = total;
  return true;
}

bool ParseUnsatisfiedRange(const std::string& value, int64_t* total) {
  size_t i = 0;
  if (!SkipRangeUnit(value, &i) || i >= value.size() || value[i++] != '*') return false;
  if (i >= value.size() || value[i++] != '/') return false;
  int64_t number = 0;
  if (!ReadNumber(value, &i, &number) || !OnlyBlanksFrom(value, i)) return false;
  *total = number;
  return true;
}

bool ParseLocation(const std::string& value, std::string* host, std::string* path) {
  size_t end = value.size();
  while (end > 0 && IsBlank(value[end - 1])) --end;
  const std::string text = value.substr(0, end);
  // The first "://" is used, and the scheme before it is never checked.
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) return false;
  const size_t hostStart = scheme + 3;
  const size_t slash = text.find('/', hostStart);
  if (slash == std::string::npos) return false;
  std::string newHost = text.substr(hostStart, slash - hostStart);
  std::string newPath = text.substr(slash);
  // What may stand in a request line's target or a Host value.
  if (platform::HasControlBytes(newHost, true) || platform::HasControlBytes(newPath, true)) return false;
  *host = std::move(newHost);
  *path = std::move(newPath);
  // Host and path are assigned only after every check, so a failure leaves both unchanged.
  return true;
}

}  // namespace QAVAPI
