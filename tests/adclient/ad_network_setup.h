// The ad side of a test's world: the remote settings on the default ad
// server, a blue 468x60 banner behind an ad page on the ad network, and
// the game folder's Bannerkit.cfg that names that network.
#pragma once
#include <string>

#include "platform/file_system.h"
#include "platform/settings.h"
#include "tests/adclient/ad_test_images.h"
#include "tests/peers/ad_server.h"
#include "tests/peers/http_server.h"
#include "tests/platform_store/scratch.h"

// folder: the test's scratch folder; the game's program is folder/game/game.bin.
inline bool SetUpAdNetwork(const std::string& folder, const std::string& product, httppeer::HttpServer& web,
                           adpeer::AdServer& ads) {
  platform::SetSettingOverride("QAV_REGISTRY", folder + "/registry.reg");
  platform::SetHostProgramPathOverride(folder + "/game/game.bin");
  platform::SetSettingOverride("QAV_AD_SERVER", web.Host());
  web.On("/Bannerkit/" + product + "/BannerkitRem.cfg", httppeer::Reply(200, "RemoteNote=loaded\n"));
  adtest::Frame banner;
  banner.width = 468;
  banner.height = 60;
  banner.color = adtest::kBlue;
  if (!adtest::WriteImage(folder + "/ad.gif", {banner})) return false;
  ads.OnPage("/adtag", "/click?id=1", "/img/ad1.gif", "Buy now");
  ads.OnImage("/img/ad1.gif", scratch::ReadText(folder + "/ad.gif"));
  return true;
}

// The game folder's settings: the ad network of ads, and extra lines.
inline void WriteAdNetworkSettings(const std::string& folder, const adpeer::AdServer& ads,
                                   const std::string& extra = std::string()) {
  scratch::WriteText(folder + "/game/Bannerkit.cfg", "[AdDisplay]\r\nAdServer=127.0.0.1\r\nAdServerPort=" +
                                                         std::to_string(ads.Port()) + "\r\nAdTag=/adtag\r\n" + extra);
}

inline void TearDownAdNetwork() {
  platform::SetHostProgramPathOverride("");
  platform::ClearSettingOverride("QAV_AD_SERVER");
  platform::ClearSettingOverride("QAV_REGISTRY");
}
