// 16-bit text and the "ANSI code page" conversions (Windows-1252; a unit
// that does not map becomes '?'). The kit's 16-bit text is char16_t.
#pragma once
#include <string>

namespace platform {

char16_t AnsiByteToWide(unsigned char byte);
// '?' for a unit that has no Windows-1252 byte.
unsigned char WideToAnsiByte(char16_t unit);

std::u16string AnsiToWide(const std::string& text);
// One byte per unit.
std::string WideToAnsi(const std::u16string& text);

// Literal helper for tests and fixed texts: u"..." is already char16_t;
// this widens plain ASCII.
std::u16string Widen(const char* ascii);

}  // namespace platform
