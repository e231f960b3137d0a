// Every start of the library also starts its ad client: in a benchmark it
// asks a loopback port where nothing listens and keeps its registry in a
// scratch folder, never the user's.
#pragma once
#include "platform/settings.h"
#include "tests/platform_store/scratch.h"

class LoopbackAds {
 public:
  LoopbackAds() {
    platform::SetSettingOverride("QAV_AD_SERVER", "127.0.0.1:9");
    platform::SetSettingOverride("QAV_REGISTRY", registry_.path() + "/registry.reg");
  }
  ~LoopbackAds() {
    platform::ClearSettingOverride("QAV_AD_SERVER");
    platform::ClearSettingOverride("QAV_REGISTRY");
  }
  LoopbackAds(const LoopbackAds&) = delete;
  LoopbackAds& operator=(const LoopbackAds&) = delete;

 private:
  scratch::Folder registry_;
};
