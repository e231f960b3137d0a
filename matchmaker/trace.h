// The interface's diagnostic lines, written to the debugger output.
#pragma once
#include <cstdarg>
#include <cstddef>

#include "kit/status.h"

// printf-style; a line longer than the 1024-byte buffer is cut and still
// ends with a line feed.
void mm_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats one line into line (size >= 2) as mm_trace does: cut to fit,
// still ending with a line feed when it was cut. False (and an empty line)
// when the format fails.
bool mm_format_line(char* line, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool mm_vformat_line(char* line, size_t size, const char* format, va_list args);

// The line of a request that failed: what it was and its status, by name
// and number. Nothing the request carried (a password, a key) is named.
void mm_trace_failed(const char* what, QAVAPI::KitStatus status);

// What the failure lines call the requests both builds have.
constexpr char kMMLoginName[] = "Login";
constexpr char kMMAccountCreationName[] = "Account creation";
constexpr char kMMServerDirName[] = "Start-up query of the server directory";
constexpr char kMMAuthDirName[] = "Start-up query of the login servers";
