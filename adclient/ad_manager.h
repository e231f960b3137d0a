// The thread that decides which ad is shown: it fetches the remote settings
// from the default ad server, makes the provider they name, asks it for a
// new ad whenever the rotation time has passed, hands the image to the
// player and passes the game's clicks on. Driven by events only.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "adclient/ad_image_player.h"
#include "adclient/ad_network_client.h"
#include "adclient/net_comm_interface.h"
#include "adclient/worker_thread.h"
#include "platform/critical_section.h"
#include "platform/event.h"

// The default ad server, "QAV_AD_SERVER": host or host:port (80 when no
// port is given), "ads.qav.example" when unset.
void AdDefaultServer(std::string& host, unsigned short& port);

class AdManager : public WorkerThread {
 public:
  enum ProviderKind { kDefaultProvider = 1, kMarlinProvider = 2, kKestrelProvider = 3 };
  // Consecutive attempts without a shown ad that end the thread.
  static constexpr int kMaxFailures = 5;
  static constexpr int kRemoteConfigTimeoutMs = 30000;
  // The longest wait the thread's timer takes (its infinite wait is one more).
  static constexpr uint32_t kLongestRotationMs = platform::kInfinite - 1;
  // The least time between the starts of two fetches, whatever the
  // rotation: rotation 0 or a server that fails every request would
  // otherwise have the thread fetch without pause.
  static constexpr uint32_t kFetchIntervalMs = 1000;

  AdManager(NetCommInterface* net, AdImagePlayer* player);
  ~AdManager() override;

  int Run() override;
  // The thread has returned (stop, failure, or no remote settings).
  bool Ended() const { return ended_.load(); }

  bool Init(const std::string& product, const std::string& cacheFolder, int language);
  void WakeNext();
  bool Click(int showCommand);

  static void OnRemoteConfigDone(bool ok, void* user);
  // "" for languages without a folder of their own.
  static const char* LanguageFolder(int language);
  // Makes a new empty file "ada<n>.tmp" in the private temporary folder,
  // the first such name nothing uses.
  static bool MakeTempFileName(std::string& path);
  // The rotation setting in milliseconds: 0 for values up to 0, at most
  // kLongestRotationMs.
  static uint32_t RotationMs(int seconds);
  // "/Bannerkit/<product>[/<language folder>]/BannerkitRem.cfg".
  std::string RemoteConfigPath() const;

  // What the settings chose, for tests.
  uint32_t Rotation() const { return rotation_; }
  int Kind() const { return kind_; }
  AdNetworkClient* Provider() const { return provider_; }
  QAVAPI::SmartPtr<AdRecord> CurrentAd();

 private:
  bool LoadRemoteConfig();
  void ReadSettings();
  bool CreateProvider();
  bool ShowAd(QAVAPI::SmartPtr<AdRecord> record);
  uint32_t NextTimeout() const;
  // What is left of the pause before the next fetch may start.
  uint32_t FetchPauseLeft() const;
  int RunLoop();

  NetCommInterface* net_;
  AdImagePlayer* player_;
  AdNetworkClient* provider_ = nullptr;
  platform::Event initEvent_{true, false};
  platform::Event clickEvent_{true, false};
  platform::Event nextEvent_{true, false};
  platform::Event downloadDone_{false, false};
  uint32_t shownTime_ = 0;
  uint32_t fetchTime_ = 0;  // when the last fetch started
  bool fetchStarted_ = false;
  bool downloadOk_ = false;
  bool remoteLoaded_ = false;
  platform::CriticalSection recordLock_;
  QAVAPI::SmartPtr<AdRecord> currentAd_;  // guarded by recordLock_
  QAVAPI::SmartPtr<AdRecord> clickedAd_;  // guarded by recordLock_
  int showCommand_ = 5;                   // guarded by recordLock_
  uint32_t rotation_ = 30000;
  int kind_ = kDefaultProvider;
  std::string product_;
  std::string cacheFolder_;
  int language_ = 1;
  std::atomic<bool> ended_{false};
};
