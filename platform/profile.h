// Profile ("ini") files: "[section]" lines and "key=value" lines below them.
// Sections and keys are found without regard to ASCII case; blanks around
// names and values are dropped; the first match wins. A key that is there
// with an empty value counts as there.
#pragma once
#include <cstdint>

namespace platform {

// Copies the value (or defaultText, null meaning empty, when the file,
// section or key is missing) into out, cut to size - 1 characters and
// terminated. Returns the number of characters copied.
uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultText, char* out,
                                  uint32_t size, const char* file);

// The value as a signed decimal number ("0x" hexadecimal, "0o" octal and
// "0b" binary prefixes accepted), read up to the first character that is
// not a digit; defaultValue when the key is missing or its value empty.
int GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* file);

}  // namespace platform
