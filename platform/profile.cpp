/*
 * Reads values from ini-style text by scanning the whole file again on every call, keeping no
 * state between calls. FindValue loads the file (regular files only, up to 16 MiB) and walks it
 * line by line. A flag records whether the last section header matched, and the trimmed value of
 * the first matching key in that section is returned. GetPrivateProfileStringA copies that value,
 * or the caller's default, into a buffer. GetPrivateProfileIntA parses it as an integer with an
 * optional sign and base prefix.
 */
#include "platform/profile.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/regular_file.h"

namespace platform {
namespace {

// A profile file larger than this is not read.
constexpr size_t kMaxProfileSize = 16 * 1024 * 1024;

// Only spaces and tabs count as blanks; an all-blank text gives an empty view.
std::string_view Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// ASCII-only case folding: bytes outside 'A'..'Z' are compared as they are.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Never blocks on a pipe or device at the path: only a regular file is read.
bool ReadFile(const char* path, std::string& text) { return ReadRegularFile(path, kMaxProfileSize, text); }

// A null argument or an unreadable file gives nullopt, so both callers fall back to their default.
std::optional<std::string> FindValue(const char* section, const char* key, const char* file) {
  if (section == nullptr || key == nullptr || file == nullptr) return std::nullopt;
  std::string text;
  if (!ReadFile(file, text)) return std::nullopt;
  std::string_view wantedSection = Trim(section);
  std::string_view wantedKey = Trim(key);
  bool inSection = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    // A header without ']' turns matching off rather than opening a section; "[ Main ]" matches
    // "main".
    if (line.front() == '[') {
      size_t close = line.find(']');
      inSection = close != std::string_view::npos && SameName(Trim(line.substr(1, close - 1)), wantedSection);
      continue;
    }
    if (!inSection) continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // The key ends at the first '=', so "a=b=c" is key "a" with value "b=c".
    if (SameName(Trim(line.substr(0, equals)), wantedKey)) return std::string(Trim(line.substr(equals + 1)));
  }
  return std::nullopt;
}

}  // namespace

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultText, char* out,
                                  uint32_t size, const char* file) {
  if (out == nullptr || size == 0) return 0;
  std::optional<std::string> value = FindValue(section, key, file);
  std::string_view text = value ? std::string_view(*value) : std::string_view(defaultText ? defaultText : "");
  // Example: value "hello" with size 4 gives count 3, out "hel" and a return of 3.
  size_t count = text.size() < size ? text.size() : size - 1;
  std::memcpy(out, text.data(), count);
  out[count] = '\0';
  return static_cast<uint32_t>(count);
}

// A sign is read before the base prefix, so "-0x10" gives -16. A lone "+" leaves no digits and
// gives 0, not defaultValue.
int GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* file) {
  std::optional<std::string> value = FindValue(section, key, file);
  if (!value || value->empty()) return defaultValue;
  std::string_view text = *value;
  bool negative = false;
  if (text.front() == '-' || text.front() == '+') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() > 1 && text[0] == '0') {
    // OR-ing 0x20 folds 'X', 'O' and 'B' to lower case. "0z" or a lone "0" stays decimal and gives
    // 0.
    char prefix = static_cast<char>(text[1] | 0x20);
    base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
    if (base != 10) text.remove_prefix(2);
  }
  // Wraps like the platform's own conversion does on overflow.
  uint32_t result = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      break;
    }
    // Example: "12abc" in base 10 stops at 'a' (digit 10) and gives 12; "0x1F" gives 31.
    if (digit >= base) break;
    result = result * base + digit;
  }
  // Negation is done in unsigned arithmetic modulo 2^32, so "-2147483648" gives 0x80000000 before
  // the cast.
  if (negative) result = 0u - result;
  return static_cast<int>(result);
}

}  // namespace platform
