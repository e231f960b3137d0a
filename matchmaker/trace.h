// The interface's diagnostic lines, written to the debugger output.
#pragma once

// printf-style; a line longer than the 1024-byte buffer is cut and still
// ends with a line feed.
void mm_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
