// The reply side of an HTTP/1.1 GET: status line and header lines, as the
// download reads them one line at a time (CR LF already removed).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/status.h"

namespace QAVAPI {

// The limits and rules of a reply's head, kept line by line as the lines
// arrive (CR LF removed): at most kMaxLength bytes in all (every line's CR
// LF and the empty line counted, interim replies' too); no CR or LF inside a
// line but its end; no header line that begins with a blank (a folded
// line); no blank inside a field name, before its colon. Each of these
// would let a reply say one thing to us and another to whoever reads it by
// the rules.
class HttpHeadRules {
 public:
  static constexpr uint32_t kMaxLength = 64 * 1024;

  // A status line, then each header line up to the empty one:
  // QS_Success, QS_HTTP_HeadTooLong or QS_HTTP_InvalidHeader.
  KitStatus CheckLine(const char* line, size_t length, bool statusLine);

 private:
  uint32_t length_ = 0;
};

// A word (the protocol version, whatever it holds) and a decimal number.
// False when the line does not hold both. Numbers beyond 32 bits saturate.
bool ParseStatusLine(const char* line, size_t length, int32_t* status);

enum class HttpHeader {
  kEnd,
  kIgnored,
  kContentLength,
  kContentType,
  kLastModified,
  kLocation,
  kTransferEncoding,
  kContentRange
};

struct HttpHeaderLine {
  HttpHeader kind = HttpHeader::kIgnored;
  // From after the colon, leading blanks skipped.
  std::string value;
};

// An empty line ends the headers; a line without a colon, or whose name
// matches no known header, is ignored. The name before the first colon
// matches a known name only whole, without case.
HttpHeaderLine ParseHeaderLine(const char* line, size_t length);

// A Content-Length value, read as a comma-separated list (blanks around an
// element dropped, empty elements skipped): one length, or the same one
// repeated, in decimal digits, at most 2^31-1; -1 when it names none. False
// for anything else, lengths that differ included.
bool ParseContentLength(const std::string& value, int32_t* length);

// A Transfer-Encoding value, a list read the same way: how many codings it
// names; *lastChunked tells whether the last is the chunked coding (any
// case), and is left as it was when the value names none.
int CountCodings(const std::string& value, bool* lastChunked);

// A 206 reply's Content-Range.
struct HttpRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = -1;  // -1 for "*"
};

// "bytes START-END/TOTAL" or "bytes START-END/*": START at most END, END
// below a known TOTAL, numbers of at most 18 digits.
bool ParseContentRange(const std::string& value, HttpRange* range);

// A 416 reply's Content-Range, "bytes */TOTAL" (numbers as above).
bool ParseUnsatisfiedRange(const std::string& value, int64_t* total);

// "scheme://host[:port]/path": the host text up to the first '/' after
// "://" and the path from there, trailing blanks dropped. False without "://", without that '/',
// or when host or path hold blanks or control characters (they would end
// up in the next request's lines).
bool ParseLocation(const std::string& value, std::string* host, std::string* path);

}  // namespace QAVAPI
