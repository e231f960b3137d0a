#include "matchmaker/trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/debug_output.h"

void mm_trace(const char* format, ...) {
  // On the stack rather than shared: a line traced off the game's thread
  // cannot garble another.
  char line[1024];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) return;
  if (static_cast<size_t>(length) >= sizeof line) line[sizeof line - 2] = '\n';
  platform::OutputDebugStringA(line);
}
