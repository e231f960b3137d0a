/*
 * Copies one service text into a fixed game buffer, always leaving it NUL-terminated.
 */
#include "matchmaker/motd_copy.h"

#include <cstring>

void mm_copy_motd(char* buffer, int size, const QAVAPI::SmartPtr<QAVAPI::ByteBuffer>& text) {
  if (!buffer || size <= 0) return;
  // Zeroing first supplies the terminator and makes a missing text an empty string.
  std::memset(buffer, 0, static_cast<size_t>(size));
  if (!text) return;
  const char* bytes = reinterpret_cast<const char*>(text->data());
  // strnlen stays within the buffer's length even when the text has no NUL.
  size_t length = strnlen(bytes, text->length());
  // Example: size 8 with "Welcome back" gives 7 bytes, "Welcome".
  if (length > static_cast<size_t>(size) - 1) length = static_cast<size_t>(size) - 1;
  std::memcpy(buffer, bytes, length);
}
