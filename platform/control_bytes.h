// The bytes that break a line of text wherever it goes (a request line, a
// header, a terminal, a registry text): the C0 controls and DEL.
#pragma once
#include <string_view>

namespace platform {

inline bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// With blanks, a space counts too: a request line's target or a host holds
// none, or it would end there.
inline bool HasControlBytes(std::string_view text, bool blanks = false) {
  for (char c : text) {
    if (IsControlByte(c) || (blanks && c == ' ')) return true;
  }
  return false;
}

}  // namespace platform
