// The kit's small string functions (16-bit text is char16_t).
#pragma once
#include <string>

namespace QAVAPI {

// ANSI code page conversion, one byte per unit, cut at the first zero byte.
std::string WStringToString(const std::u16string& text);
// out[0] := 0, then count units into at most count bytes (a terminator only
// when the units include one). Null out gives null.
char* WideToNarrow(char* out, const char16_t* in, int count);
std::string StringToLower(const std::string& text);
std::u16string WStringToUpper(const std::u16string& text);
// -1, 0 or 1, comparing upper-cased units as unsigned 16-bit values.
int WStringCompareNoCase(const std::u16string& a, const std::u16string& b);

}  // namespace QAVAPI
