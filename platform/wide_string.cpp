/*
 * Converts between Windows-1252 bytes and char16_t text, one unit per byte each way. Only bytes
 * 0x80..0x9F go through the table; all others keep their value. A unit with no byte becomes '?'.
 */
#include "platform/wide_string.h"

namespace platform {
namespace {
// Windows-1252 bytes 0x80..0x9F; the five unassigned bytes keep their value.
const char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

char16_t AnsiByteToWide(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
  return byte;
}

unsigned char WideToAnsiByte(char16_t unit) {
  // Units 0x80..0x9F fall through to the table search, so unit 0x81 finds itself at index 1 and
  // gives byte 0x81, while unit 0x80 has no entry and becomes '?'.
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<unsigned char>(unit);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == unit) return static_cast<unsigned char>(0x80 + i);
  }
  return '?';
}

std::u16string AnsiToWide(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(AnsiByteToWide(static_cast<unsigned char>(c)));
  return out;
}

std::string WideToAnsi(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t u : text) out.push_back(static_cast<char>(WideToAnsiByte(u)));
  return out;
}

std::u16string Widen(const char* ascii) {
  std::u16string out;
  if (ascii == nullptr) return out;
  // The cast to unsigned char makes a byte above 0x7F the unit of the same value rather than a
  // sign-extended one.
  for (; *ascii; ++ascii) out.push_back(static_cast<unsigned char>(*ascii));
  return out;
}

}  // namespace platform
