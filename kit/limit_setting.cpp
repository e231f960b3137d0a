#include "kit/limit_setting.h"

#include "platform/settings.h"

namespace QAVAPI {

uint32_t LimitSetting(const char* name, uint32_t fallback, uint32_t most) {
  auto text = platform::GetSetting(name);
  if (!text || text->empty()) return fallback;
  // Digits alone: no blank, sign or base prefix, and no wrap past the top.
  uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // most fits 32 bits, so stopping here keeps value far from overflow.
    if (value > most) return fallback;
  }
  if (value == 0) return fallback;
  return static_cast<uint32_t>(value);
}

}  // namespace QAVAPI
