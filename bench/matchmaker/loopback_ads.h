// Every start of the library also starts its ad client: in a benchmark it
// asks a loopback port where nothing listens and keeps its registry in a
// scratch folder, never the user's.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/settings.h"

class LoopbackAds {
 public:
  LoopbackAds() {
    char folder[] = "/tmp/qav_bench_XXXXXX";
    if (mkdtemp(folder)) folder_ = folder;
    platform::SetSettingOverride("QAV_AD_SERVER", "127.0.0.1:9");
    platform::SetSettingOverride("QAV_REGISTRY", folder_ + "/registry.reg");
  }
  ~LoopbackAds() {
    platform::ClearSettingOverride("QAV_AD_SERVER");
    platform::ClearSettingOverride("QAV_REGISTRY");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  LoopbackAds(const LoopbackAds&) = delete;
  LoopbackAds& operator=(const LoopbackAds&) = delete;

 private:
  std::string folder_;
};
