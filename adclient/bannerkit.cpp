/*
 * Runs the ad client's lifetime: Init picks a cache folder, opens the ad configuration, builds the
 * image player and then a manager that is given both the network interface and that player, and
 * finally wakes the manager; Shutdown undoes this in reverse. Every other call first checks
 * initialised_, so it only reaches the player or manager between a successful Init and the next
 * Shutdown. AdInterface owns a QAVNetCommInterface and passes it to Init.
 */
#include "adclient/bannerkit.h"

#include <string>

#include "adclient/ad_cache_folder.h"
#include "adclient/ad_config.h"

// Shutdown returns at once when not running, so this is harmless after an explicit Shutdown.
Bannerkit::~Bannerkit() { Bannerkit::Shutdown(); }

int Bannerkit::Init(const char* product, NetCommInterface* net, const char* cacheFolder, int language) {
  if (!product || !net) return 1;
  std::string folder;
  if (cacheFolder) {
    folder = cacheFolder;
  } else if (!ChooseAdCacheFolder(folder)) {
    return 1;
  }
  AdConfigOpen();
  player_ = new AdImagePlayer();
  manager_ = new AdManager(net, player_);
  // On failure initialised_ stays false, so the click and picture calls answer 2.
  if (!manager_->Init(product, folder, language)) return 1;
  initialised_ = true;
  bool allowSkipping = false;
  AdConfigGetBool(AdConfigKeys::kAllowSceneSkipping, false, allowSkipping);
  player_->SetAllowSceneSkipping(allowSkipping);
  manager_->WakeNext();
  return 0;
}

int Bannerkit::Shutdown() {
  if (!initialised_) return 0;
  if (player_) player_->Pause(true);
  initialised_ = false;
  AdConfigClose();
  // The manager was built holding player_, so it goes first and never holds a deleted player.
  delete manager_;
  manager_ = nullptr;
  delete player_;
  player_ = nullptr;
  return 0;
}

int Bannerkit::AdClicked(int showCommand) {
  if (!initialised_) return 2;
  if (!manager_) return 1;
  manager_->Click(showCommand);
  return 0;
}

int Bannerkit::GetRGBImage(unsigned char** rgb, int* width, int* height) {
  *rgb = nullptr;
  if (!initialised_) return 2;
  // *rgb is cleared again in case the player wrote to it before failing.
  if (!player_ || !player_->GetRGBImage(rgb, width, height)) {
    *rgb = nullptr;
    return 1;
  }
  return 0;
}

void Bannerkit::ReleaseRGBImage(unsigned char* rgb) {
  if (initialised_ && player_) player_->Release(rgb);
}

AdInterface::AdInterface() : net_(new QAVNetCommInterface) {}

AdInterface::~AdInterface() {
  Shutdown();
  delete net_;
}

int AdInterface::Init(const char* product, const char* cacheFolder, int language) {
  return Bannerkit::Init(product, net_, cacheFolder, language);
}

int AdInterface::Shutdown() { return Bannerkit::Shutdown(); }
