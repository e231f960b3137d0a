// The interface's diagnostic lines, written to the debugger output.
#pragma once
#include <cstdarg>
#include <cstddef>

// printf-style; a line longer than the 1024-byte buffer is cut and still
// ends with a line feed.
void mm_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats one line into line (size >= 2) as mm_trace does: cut to fit,
// still ending with a line feed when it was cut. False (and an empty line)
// when the format fails.
bool mm_format_line(char* line, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool mm_vformat_line(char* line, size_t size, const char* format, va_list args);
