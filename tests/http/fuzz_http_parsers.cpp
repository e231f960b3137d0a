// Feeds arbitrary lines to the reply parsers of the HTTP download: the
// status line, a header line with its value readers (length, coding,
// range, location), and the date reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/http_date.h"
#include "kit/http_header.h"

using namespace QAVAPI;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  int32_t status = 0;
  ParseStatusLine(text, size, &status);

  const HttpHeaderLine header = ParseHeaderLine(text, size);
  int32_t length = 0;
  if (ParseContentLength(header.value, &length) && length < 0) __builtin_trap();
  IsChunkedCoding(header.value);
  HttpRange range;
  if (ParseContentRange(header.value, &range) && (range.first < 0 || range.first > range.last)) __builtin_trap();
  std::string host, path;
  if (ParseLocation(header.value, &host, &path)) {
    if (path.empty() || path[0] != '/') __builtin_trap();
    for (unsigned char c : host + path) {
      if (c <= 0x20 || c == 0x7F) __builtin_trap();
    }
  }

  const int32_t time = ParseHttpDate(text, size);
  if (time < -1) __builtin_trap();
  // Whatever was read, its own written form reads back the same.
  if (time > 0 && ParseHttpDate(FormatHttpDate(static_cast<uint32_t>(time))) != time) __builtin_trap();
  return 0;
}
