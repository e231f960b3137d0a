// The interface's 8-bit texts against the kit's 16-bit texts.
#pragma once

// n units of dst are zeroed, then at most n - 1 bytes of src are widened
// with their sign (0xE9 becomes 0xFFE9). n <= 0 writes nothing; null src is
// an empty text. Returns 1.
int mm_to_wide(char16_t* dst, const char* src, int n);

// A unit below 0xFF keeps its low byte, any other becomes a blank.
inline char mm_narrow_char(char16_t unit) { return unit < 0xFF ? static_cast<char>(unit) : ' '; }

// n bytes of dst are zeroed, then at most n - 1 units of src are narrowed
// with mm_narrow_char. n <= 0
// writes nothing; null src is an empty text. Returns 1.
int mm_from_wide(char* dst, const char16_t* src, int n);
