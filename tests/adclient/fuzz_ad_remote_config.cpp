// The remote settings parser on any bytes: no crash, and every key and
// value stays within one line of the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "adclient/ad_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> settings;
  AdConfigParseRemote(text, settings);
  for (const auto& [key, value] : settings) {
    if (key.find('\n') != std::string::npos || value.find('\n') != std::string::npos) std::abort();
    if (key.size() + value.size() >= size) std::abort();
    AdConfigToInt(value);
  }
  return 0;
}
