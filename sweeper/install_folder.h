// Where the game is installed, as its installer recorded it in the registry.
#pragma once
#include <optional>
#include <string>

namespace cachesweep {

constexpr const char* kGameKey = "Software\\Velmora\\Duskhollow";
constexpr const char* kPreviewKey = "Software\\Velmora\\Duskhollow Preview";

// The value "installed_to" of key under HKEY_LOCAL_MACHINE: an absolute
// path, returned ending in '/'. The key is created (empty) when it is
// missing. Nothing when the key cannot be opened with full access, was
// just created, or the value is missing, not a terminated string, empty
// or not an absolute path.
std::optional<std::string> FindInstallFolder(const char* key);

}  // namespace cachesweep
