/*
 * Byte-wise text helpers. They lower case through std::tolower, search while ignoring case,
 * replace single characters in place, and cut header values and body offsets out of HTTP replies.
 */
#include "adclient/text_util.h"

#include <cctype>

namespace {
char LowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
}  // namespace

long FindNoCase(const std::string& text, const std::string& pattern, size_t start, long count) {
  size_t length = pattern.size();
  // A count below the pattern's length shortens the pattern: FindNoCase("xxABc", "abd", 0, 2)
  // looks for "ab" and returns 2.
  if (count >= 0 && static_cast<size_t>(count) < length) length = static_cast<size_t>(count);
  // A start past the end gives -1, even for an empty pattern.
  if (start > text.size()) return -1;
  if (length == 0) return static_cast<long>(start);
  for (size_t at = start; at + length <= text.size(); ++at) {
    size_t i = 0;
    while (i < length && LowerChar(text[at + i]) == LowerChar(pattern[i])) ++i;
    if (i == length) return static_cast<long>(at);
  }
  return -1;
}

std::string ToLower(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

void BackslashesToSlashes(std::string& text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
}

void QuestionMarksToDashes(std::string& text) {
  for (char& c : text) {
    if (c == '?') c = '-';
  }
}

long FindHeaderEnd(const std::string& reply) {
  // List order wins over position: when "\r\n\r\n" occurs anywhere, an earlier "\n\n" is not used.
  for (const char* separator : {"\r\n\r\n", "\n\n", "\n\r\n\r", "\r\r"}) {
    size_t at = reply.find(separator);
    if (at != std::string::npos) return static_cast<long>(at + std::char_traits<char>::length(separator));
  }
  return -1;
}

std::string LineValue(const std::string& text, size_t begin, size_t lineFeed) {
  if (lineFeed <= begin) return std::string();
  size_t end = lineFeed;
  if (text[end - 1] == '\r') --end;
  return text.substr(begin, end - begin);
}
