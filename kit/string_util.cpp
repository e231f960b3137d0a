/*
 * Small conversions and ASCII-only case changes for narrow and 16-bit strings; case folding
 * touches only a-z or A-Z.
 */
#include "kit/string_util.h"

#include "platform/wide_string.h"

namespace QAVAPI {
namespace {
char16_t UpperUnit(char16_t u) { return (u >= u'a' && u <= u'z') ? static_cast<char16_t>(u - 32) : u; }
}  // namespace

std::string WStringToString(const std::u16string& text) {
  std::string out = platform::WideToAnsi(text);
  // The conversion may yield embedded zero bytes; everything from the first one on is dropped.
  size_t zero = out.find('\0');
  if (zero != std::string::npos) out.resize(zero);
  return out;
}

char* WideToNarrow(char* out, const char16_t* in, int count) {
  if (out == nullptr) return nullptr;
  out[0] = 0;
  if (in == nullptr) return out;
  for (int i = 0; i < count; ++i) out[i] = static_cast<char>(platform::WideToAnsiByte(in[i]));
  return out;
}

std::string StringToLower(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::u16string WStringToUpper(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& u : out) u = UpperUnit(u);
  return out;
}

int WStringCompareNoCase(const std::u16string& a, const std::u16string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = UpperUnit(a[i]), y = UpperUnit(b[i]);
    // Upper-cased units compare as unsigned 16-bit values: "abc" against "ABD" stops at c versus D
    // and gives -1.
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal common prefix the shorter string sorts first.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace QAVAPI
