#include "sweeper/install_folder.h"

#include "platform/registry.h"

namespace cachesweep {

using namespace platform;

std::optional<std::string> FindInstallFolder(const char* keyPath) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, &disposition) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD size = 0;
  std::string data;
  LONG status = RegQueryValueExA(key, "installed_to", nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS && size != 0) {
    data.resize(size);
    status = RegQueryValueExA(key, "installed_to", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(size);
  }
  RegCloseKey(key);
  if (disposition == REG_CREATED_NEW_KEY) return std::nullopt;
  if (status != ERROR_SUCCESS || type != REG_SZ || data.empty() || data[0] == '\0') return std::nullopt;
  // A text without its terminator is not a path we can trust to be whole.
  size_t end = data.find('\0');
  if (end == std::string::npos) return std::nullopt;
  data.resize(end);
  // A relative path would be taken from wherever we were started.
  if (data[0] != '/') return std::nullopt;
  // Names are appended without a separator; without the final '/' they
  // would name the install folder's neighbours.
  if (data.back() != '/') data.push_back('/');
  return data;
}

}  // namespace cachesweep
