/*
 * Copies texts between the interface's 8-bit form and the kit's 16-bit form, into buffers of n
 * units that always keep a terminating zero.
 */
#include "matchmaker/text_conversion.h"

#include <cstdint>
#include <cstring>

int mm_to_wide(char16_t* dst, const char* src, int n) {
  if (n <= 0) return 1;
  std::memset(dst, 0, sizeof(char16_t) * static_cast<size_t>(n));
  if (!src) return 1;
  size_t k = std::strlen(src);
  // One unit is always left for the terminator. With n = 4 and "hello", three characters are
  // copied, and dst[3] stays zero from the memset.
  if (k >= static_cast<size_t>(n)) k = static_cast<size_t>(n) - 1;
  for (size_t i = 0; i < k; ++i) {
    dst[i] = static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(src[i])));
  }
  return 1;
}

int mm_from_wide(char* dst, const char16_t* src, int n) {
  if (n <= 0) return 1;
  std::memset(dst, 0, static_cast<size_t>(n));
  if (!src) return 1;
  size_t k = 0;
  while (src[k] != 0) ++k;
  if (k >= static_cast<size_t>(n)) k = static_cast<size_t>(n) - 1;
  for (size_t i = 0; i < k; ++i) {
    dst[i] = mm_narrow_char(src[i]);
  }
  return 1;
}
