#include "adclient/ad_manager.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "adclient/ad_config.h"
#include "adclient/ad_network_providers.h"
#include "adclient/path_util.h"
#include "adclient/qav_net_comm_interface.h"
#include "adclient/text_util.h"
#include "platform/file_system.h"
#include "platform/settings.h"
#include "platform/tick.h"

using QAVAPI::SmartPtr;
using Guard = std::lock_guard<platform::CriticalSection>;

namespace {
constexpr char kDefaultAdServer[] = "ads.qav.example";
constexpr unsigned short kHttpPort = 80;
constexpr int kTempNames = 10000;
}  // namespace

void AdDefaultServer(std::string& host, unsigned short& port) {
  std::string text = platform::GetSetting("QAV_AD_SERVER", kDefaultAdServer);
  if (text.empty()) text = kDefaultAdServer;
  port = kHttpPort;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    int value = AdConfigToInt(text.substr(colon + 1));
    if (value > 0 && value <= 0xFFFF) port = static_cast<unsigned short>(value);
    text.resize(colon);
  }
  host = text;
}

AdManager::AdManager(NetCommInterface* net, AdImagePlayer* player) : WorkerThread(nullptr), net_(net), player_(player) {}

AdManager::~AdManager() {
  Stop();
  delete provider_;
  provider_ = nullptr;
}

bool AdManager::Init(const std::string& product, const std::string& cacheFolder, int language) {
  shownTime_ = 0;
  remoteLoaded_ = false;
  product_ = product;
  cacheFolder_ = cacheFolder;
  language_ = language;
  initEvent_.Set();
  Start();
  return true;
}

void AdManager::WakeNext() { nextEvent_.Set(); }

bool AdManager::Click(int showCommand) {
  {
    Guard guard(recordLock_);
    clickedAd_ = currentAd_;
    showCommand_ = showCommand;
  }
  clickEvent_.Set();
  return true;
}

SmartPtr<AdRecord> AdManager::CurrentAd() {
  Guard guard(recordLock_);
  return currentAd_;
}

void AdManager::OnRemoteConfigDone(bool ok, void* user) {
  auto* self = static_cast<AdManager*>(user);
  self->downloadOk_ = ok;
  self->downloadDone_.Set();
}

const char* AdManager::LanguageFolder(int language) {
  switch (language) {
    case 2: return "Uk";
    case 3: return "Frn";
    case 4: return "Grm";
    case 5: return "Spn";
    case 6: return "Kor";
    case 7: return "Jap";
    default: return "";
  }
}

bool AdManager::MakeTempFileName(std::string& path) {
  // Only the private folder: no other user can plant a file under the name.
  // The name is claimed by making the file: two processes starting
  // together never choose the same one.
  std::string folder = platform::PrivateTempFolder();
  if (folder.empty()) return false;
  for (int n = 0; n < kTempNames; ++n) {
    std::string candidate = folder + "ada" + std::to_string(n) + ".tmp";
    if (platform::CreateNewFile(candidate)) {
      path = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

std::string AdManager::RemoteConfigPath() const {
  std::string path = "/Bannerkit/" + product_;
  const char* folder = LanguageFolder(language_);
  if (*folder != '\0') path += std::string("/") + folder;
  return path + "/" + AdConfigKeys::kRemoteFile;
}

bool AdManager::LoadRemoteConfig() {
  if (remoteLoaded_) return true;
  std::string file;
  if (!MakeTempFileName(file)) return false;
  // Removed however the load ends, an exception included.
  struct TempFile {
    const std::string& path;
    ~TempFile() { platform::DeleteFileA(path.c_str()); }
  } removal{file};
  std::string host;
  unsigned short port = kHttpPort;
  AdDefaultServer(host, port);
  downloadOk_ = false;
  bool downloaded = false;
  if (net_->HTTPGet(host.c_str(), port, RemoteConfigPath().c_str(), file.c_str(), kRemoteConfigTimeoutMs,
                    OnRemoteConfigDone, this)) {
    platform::Event* events[] = {&stopEvent_, &downloadDone_};
    downloaded = platform::Event::WaitAny(events, 2, platform::kInfinite) == 1 && downloadOk_;
  }
  // A failed download is not read: what it left is not the server's file.
  remoteLoaded_ = downloaded && AdConfigLoadRemote(file, AdReplyLimit());
  return remoteLoaded_;
}

void AdManager::ReadSettings() {
  int seconds = 30;
  AdConfigGetInt(AdConfigKeys::kAdRotation, 30, seconds);
  rotation_ = RotationMs(seconds);
  std::string provider;
  AdConfigGetString(AdConfigKeys::kAdProvider, AdConfigKeys::kEmpty, provider);
  provider = ToLower(provider);
  if (provider == "marlin")
    kind_ = kMarlinProvider;
  else if (provider == "kestrel")
    kind_ = kKestrelProvider;
  else
    kind_ = kDefaultProvider;
}

bool AdManager::CreateProvider() {
  switch (kind_) {
    case kDefaultProvider:
    case kKestrelProvider:
      provider_ = new KestrelAdClient(net_, cacheFolder_, product_, &stopEvent_);
      return true;
    case kMarlinProvider:
      provider_ = new MarlinAdClient(net_, cacheFolder_, product_, &stopEvent_);
      return true;
    default:
      return false;
  }
}

bool AdManager::ShowAd(SmartPtr<AdRecord> record) {
  // The image is read through the cache's folder: a link put in place of
  // its file since the lookup is not followed out of the cache.
  AdCacheManager* cache = provider_ ? provider_->Cache() : nullptr;
  auto readCached = [&](size_t maxBytes, std::string& bytes) {
    return cache && cache->Read(record->imageFile, maxBytes, bytes);
  };
  if (!record || !player_->Show(readCached)) {
    // A reply without a length cannot show that the close cut it short:
    // an image that does not decode goes, so the next fetch asks for it
    // again instead of finding it in the cache until it expires.
    if (record && cache) cache->Remove(record->imageFile);
    nextEvent_.Set();
    return false;
  }
  Guard guard(recordLock_);
  currentAd_ = record;
  shownTime_ = platform::GetTickCount();
  return true;
}

uint32_t AdManager::RotationMs(int seconds) {
  if (seconds <= 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(int64_t{seconds} * 1000, kLongestRotationMs));
}

uint32_t AdManager::NextTimeout() const {
  if (!remoteLoaded_) return platform::kInfinite;
  return platform::TicksLeft(shownTime_, rotation_);
}

uint32_t AdManager::FetchPauseLeft() const { return fetchStarted_ ? platform::TicksLeft(fetchTime_, kFetchIntervalMs) : 0; }

int AdManager::Run() {
  int code = RunLoop();
  ended_ = true;
  return code;
}

int AdManager::RunLoop() {
  platform::Event* events[] = {&stopEvent_, &initEvent_, &clickEvent_, &nextEvent_};
  int failures = 0;
  for (;;) {
    // During the pause between fetches the next-ad event is left out of the
    // wait; the stop, the init and a click still end it at once.
    uint32_t pause = FetchPauseLeft();
    size_t count = pause > 0 ? 3 : 4;
    switch (platform::Event::WaitAny(events, count, pause > 0 ? pause : NextTimeout())) {
      case 0:
        return 0;
      case 1:
        if (!LoadRemoteConfig()) return 1;
        ReadSettings();
        if (!CreateProvider()) return 1;
        initEvent_.Reset();
        nextEvent_.Set();
        break;
      case 2: {
        // Reset first: a click that comes while this one is handled stays.
        clickEvent_.Reset();
        SmartPtr<AdRecord> clicked;
        int showCommand;
        {
          Guard guard(recordLock_);
          clicked = clickedAd_;
          showCommand = showCommand_;
        }
        // A click before the first ad has nothing to open.
        if (clicked && provider_) provider_->Click(clicked, showCommand);
        break;
      }
      case 3: {
        fetchStarted_ = true;
        fetchTime_ = platform::GetTickCount();
        bool fetched = provider_ && provider_->Fetch();
        if (fetched && !provider_->IsReady()) break;
        if (fetched && ShowAd(provider_->GetCurrentAd())) {
          failures = 0;
          nextEvent_.Reset();
          break;
        }
        if (++failures >= kMaxFailures) return 1;
        break;
      }
      case platform::kWaitTimedOut:
        // The end of a pause is not yet the rotation's.
        if (NextTimeout() == 0) nextEvent_.Set();
        break;
      default:
        return 1;
    }
  }
}
