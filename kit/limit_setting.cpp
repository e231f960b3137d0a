#include "kit/limit_setting.h"

#include <cerrno>
#include <cstdlib>

#include "platform/settings.h"

namespace QAVAPI {

uint32_t LimitSetting(const char* name, uint32_t fallback, uint32_t most) {
  auto text = platform::GetSetting(name);
  if (!text || text->empty()) return fallback;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text->c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value == 0 || value > most) return fallback;
  return static_cast<uint32_t>(value);
}

}  // namespace QAVAPI
