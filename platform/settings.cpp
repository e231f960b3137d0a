/*
 * Looks a setting up first in a process-wide override map guarded by g_lock, then in the
 * environment. Only names beginning "QAV_" are read from the environment, so any other name has a
 * value only while it has an override. Clearing an override lets the environment show through
 * again.
 */
#include "platform/settings.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform {
namespace {
std::mutex g_lock;
std::map<std::string, std::string>& Overrides() {
  static std::map<std::string, std::string> overrides;
  return overrides;
}
}  // namespace

std::optional<std::string> GetSetting(const std::string& name) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Overrides().find(name);
    if (it != Overrides().end()) return it->second;
  }
  // A name shorter than four characters compares unequal here and so gives no value.
  if (name.compare(0, 4, "QAV_") != 0) return std::nullopt;
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string GetSetting(const std::string& name, const std::string& fallback) {
  auto value = GetSetting(name);
  return value ? *value : fallback;
}

void SetSettingOverride(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> guard(g_lock);
  Overrides()[name] = value;
}

void ClearSettingOverride(const std::string& name) {
  std::lock_guard<std::mutex> guard(g_lock);
  Overrides().erase(name);
}

}  // namespace platform
