/*
 * Formats diagnostic lines into a fixed buffer and sends them to the platform's debugger output.
 * mm_trace and mm_format_line both go through mm_vformat_line.
 */
#include "matchmaker/trace.h"

#include <cstdio>

#include "platform/debug_output.h"

bool mm_vformat_line(char* line, size_t size, const char* format, va_list args) {
  int length = std::vsnprintf(line, size, format, args);
  if (length < 0) {
    line[0] = '\0';
    return false;
  }
  // vsnprintf returns the full length, so a length of size or more means the text was cut. The
  // last kept character becomes a line feed: with size 1024 and a 2000-byte line, line[1022] is
  // '\n'.
  if (static_cast<size_t>(length) >= size) line[size - 2] = '\n';
  return true;
}

bool mm_format_line(char* line, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool formatted = mm_vformat_line(line, size, format, args);
  va_end(args);
  return formatted;
}

void mm_trace(const char* format, ...) {
  // On the stack rather than shared: a line traced off the game's thread
  // cannot garble another.
  char line[1024];
  va_list args;
  va_start(args, format);
  bool formatted = mm_vformat_line(line, sizeof line, format, args);
  va_end(args);
  // A format error traces nothing.
  if (formatted) platform::OutputDebugStringA(line);
}

void mm_trace_failed(const char* what, QAVAPI::KitStatus status) {
  mm_trace("MM: %s failed (%s/%d)\n", what, QAVAPI::StatusToString(status), static_cast<int>(status));
}
