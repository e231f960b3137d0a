// Settings: environment variables whose names begin "QAV_", with in-process
// overrides for tests. Every setting is listed in the README.
#pragma once
#include <optional>
#include <string>

namespace platform {

std::optional<std::string> GetSetting(const std::string& name);
std::string GetSetting(const std::string& name, const std::string& fallback);

// Overrides win over the environment until cleared.
void SetSettingOverride(const std::string& name, const std::string& value);
void ClearSettingOverride(const std::string& name);

}  // namespace platform
