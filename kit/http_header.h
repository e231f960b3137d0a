// The reply side of an HTTP/1.1 GET: status line and header lines, as the
// download reads them one line at a time (CR LF already removed).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace QAVAPI {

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

// Decimal digits and nothing else but trailing blanks, at most 2^31-1.
bool ParseContentLength(const std::string& value, int32_t* length);

// A Transfer-Encoding value: true when it names the chunked coding alone
// (any case, blanks around it); false for any other coding, which the
// download cannot undo.
bool IsChunkedCoding(const std::string& value);

// "bytes START-END/TOTAL" or "bytes START-END/*" (a 206 reply's range):
// START at most END, END below a known TOTAL, numbers of at most 18 digits.
bool ParseContentRange(const std::string& value, int64_t* start);

// "scheme://host[:port]/path": the host text up to the first '/' after
// "://" and the path from there, trailing blanks dropped. False without "://", without that '/',
// or when host or path hold blanks or control characters (they would end
// up in the next request's lines).
bool ParseLocation(const std::string& value, std::string* host, std::string* path);

}  // namespace QAVAPI
