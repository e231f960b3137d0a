// HTTP dates. Both directions work in local standard time (no daylight
// saving), so a time read from a Last-Modified header is written back in
// If-Range with the same digits the server sent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace QAVAPI {

// The RFC 1123 form, "Sun, 06 Nov 1994 08:49:37 GMT", of a time in
// seconds since 1970.
std::string FormatHttpDate(uint32_t time);

// Reads the RFC 1123, RFC 850 and asctime forms. Unreadable text gives 0;
// a readable date that 32-bit time cannot hold (before 1970 or after
// January 2038) gives -1.
int32_t ParseHttpDate(const char* text, size_t length);
inline int32_t ParseHttpDate(const std::string& text) { return ParseHttpDate(text.data(), text.size()); }

}  // namespace QAVAPI
