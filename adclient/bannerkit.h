// The ad client's facade: starts and stops the player and the manager and
// answers the game's three ad calls. AdInterface binds it to the service
// kit's networking.
#pragma once
#include "adclient/ad_image_player.h"
#include "adclient/ad_manager.h"
#include "adclient/net_comm_interface.h"
#include "adclient/qav_net_comm_interface.h"

class Bannerkit {
 public:
  Bannerkit() = default;
  virtual ~Bannerkit();
  Bannerkit(const Bannerkit&) = delete;
  Bannerkit& operator=(const Bannerkit&) = delete;

  // 0 started, 1 failed. cacheFolder null: "AdCache" in the host program's
  // folder.
  virtual int Init(const char* product, NetCommInterface* net, const char* cacheFolder, int language);
  // Stops the manager and the player; the pictures handed out are freed.
  virtual int Shutdown();

  // 0 handled, 1 no manager, 2 not running.
  int AdClicked(int showCommand);
  // 0 with a picture (width * height * 3 bytes, RGB), 1 none yet, 2 not
  // running; *rgb is null unless 0.
  int GetRGBImage(unsigned char** rgb, int* width, int* height);
  void ReleaseRGBImage(unsigned char* rgb);

  bool IsInitialised() const { return initialised_; }
  AdManager* Manager() { return manager_; }
  AdImagePlayer* Player() { return player_; }

 protected:
  AdImagePlayer* player_ = nullptr;
  AdManager* manager_ = nullptr;
  bool initialised_ = false;
};

class AdInterface : public Bannerkit {
 public:
  AdInterface();
  // Shuts down first: the manager may use the network interface until then.
  ~AdInterface() override;

  using Bannerkit::Init;
  int Init(const char* product, const char* cacheFolder, int language);
  int Shutdown() override;

 private:
  QAVNetCommInterface* net_;
};
