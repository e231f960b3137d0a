// Feeds arbitrary bytes to the reply parsers of the HTTP download: the
// whole input as a head (lines split at CR LF, as the download reads them)
// through the head's rules and the head reader with its body decision, then
// as one line to the status line, a header line with its value readers
// (length, coding, range, location), and the date reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kit/http_date.h"
#include "kit/http_header.h"
#include "kit/http_reply_head.h"

using namespace QAVAPI;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A line the rules let through holds no CR or LF, and a header line neither
// begins with a blank nor has one in its name.
void CheckHead(const char* text, size_t size) {
  HttpHeadRules rules;
  size_t start = 0;
  uint64_t length = 0;
  for (bool first = true; start <= size; first = false) {
    const char* end = static_cast<const char*>(memmem(text + start, size - start, "\r\n", 2));
    const size_t lineLength = end ? static_cast<size_t>(end - (text + start)) : size - start;
    const char* line = text + start;
    const KitStatus status = rules.CheckLine(line, lineLength, first);
    length += lineLength + 2;
    if (status == QS_HTTP_HeadTooLong) {
      if (length <= HttpHeadRules::kMaxLength) __builtin_trap();
      return;
    }
    if (length > HttpHeadRules::kMaxLength) __builtin_trap();
    if (status != QS_Success) return;
    if (std::memchr(line, '\r', lineLength) || std::memchr(line, '\n', lineLength)) __builtin_trap();
    if (!first && lineLength > 0) {
      if (IsBlank(line[0])) __builtin_trap();
      const char* colon = static_cast<const char*>(std::memchr(line, ':', lineLength));
      for (const char* c = line; colon && c < colon; ++c) {
        if (IsBlank(*c)) __builtin_trap();
      }
    }
    if (!first && lineLength == 0) return;
    if (!end) return;
    start += lineLength + 2;
  }
}

// The head reader over the same lines: whatever it decides of a body is one
// of the framings, with a length only where one was given, and a place in
// the file only for the range that was asked.
void CheckDecision(const char* text, size_t size, int64_t rangeFrom) {
  HttpReplyHead head;
  size_t start = 0;
  KitStatus status = QS_Pending;
  while (status == QS_Pending && start <= size) {
    const char* end = static_cast<const char*>(memmem(text + start, size - start, "\r\n", 2));
    if (!end) return;
    const size_t lineLength = static_cast<size_t>(end - (text + start));
    status = head.OnLine(text + start, lineLength);
    start += lineLength + 2;
  }
  if (status != QS_Success) return;
  if (!head.IsFinal()) __builtin_trap();
  HttpBodyFraming body;
  if (head.DecideBody(rangeFrom, &body) != QS_Success) return;
  using End = HttpBodyFraming::End;
  if (body.end == End::kLength && (body.length <= 0 || body.length != head.ContentLength())) __builtin_trap();
  if (body.at >= 0 && (head.Status() != 206 || body.at != rangeFrom || body.length <= 0)) __builtin_trap();
  if (head.Status() == 206 && body.at < 0) __builtin_trap();
  if ((head.Status() == 204 || head.Status() == 304) && body.end != End::kNone) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  CheckHead(text, size);
  CheckDecision(text, size, -1);
  CheckDecision(text, size, 5);

  int32_t status = 0;
  ParseStatusLine(text, size, &status);

  const HttpHeaderLine header = ParseHeaderLine(text, size);
  int32_t length = 0;
  if (ParseContentLength(header.value, &length) && length < -1) __builtin_trap();
  bool chunked = false;
  if (CountCodings(header.value, &chunked) == 0 && chunked) __builtin_trap();
  HttpRange range;
  if (ParseContentRange(header.value, &range)) {
    if (range.first < 0 || range.first > range.last || (range.total >= 0 && range.last >= range.total)) {
      __builtin_trap();
    }
  }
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
