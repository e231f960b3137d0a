#include "adclient/ad_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "adclient/ad_config.h"
#include "adclient/ad_network_providers.h"
#include "adclient/qav_net_comm_interface.h"
#include "kit/kit_core.h"
#include "platform/file_system.h"
#include "platform/settings.h"
#include "tests/adclient/ad_network_setup.h"
#include "tests/adclient/ad_test_images.h"
#include "tests/adclient/stand_in_browser.h"
#include "tests/adclient/wait_until.h"
#include "tests/peers/ad_server.h"
#include "tests/peers/http_server.h"
#include "tests/platform_store/scratch.h"

namespace {

constexpr char kRemotePath[] = "/Bannerkit/Game/BannerkitRem.cfg";

std::string ServerError() { return adpeer::HttpText(500, "Server Error", {"Content-Type: text/html"}, ""); }

// A manager on the kit with the remote settings on an emulated web server
// and ads from an emulated ad server. The remote settings stay in the
// process once loaded, so they hold nothing the tests vary: each test's
// settings are in the game folder's Bannerkit.cfg.
class AdManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
    std::filesystem::create_directories(folder_ / "tmp");
    ASSERT_TRUE(SetUpAdNetwork(folder_.path(), "Game", web_, ads_));
    core_ = std::make_unique<QAVAPI::KitCore>(true, true, false);
  }
  void TearDown() override {
    manager_.reset();
    player_.reset();
    core_.reset();
    AdConfigClose();
    TearDownAdNetwork();
    unsetenv("TMPDIR");
  }

  void Configure(const std::string& extra) {
    WriteAdNetworkSettings(folder_.path(), ads_, extra);
    AdConfigOpen();
  }
  void Start(const std::string& extra = std::string()) {
    Configure(extra);
    player_ = std::make_unique<AdImagePlayer>();
    manager_ = std::make_unique<AdManager>(&net_, player_.get());
    manager_->Init("Game", folder_ / "cache", 1);
    manager_->WakeNext();
  }
  bool Shown() {
    unsigned char* rgb = nullptr;
    int width = 0, height = 0;
    if (!player_->GetRGBImage(&rgb, &width, &height)) return false;
    player_->Release(rgb);
    return true;
  }
  // The player has the picture a moment before the manager records the ad
  // it belongs to: what needs the ad (a click, its record) waits for both.
  bool ShownAndRecorded() { return Shown() && manager_->CurrentAd(); }
  std::string TempFolder() const { return platform::PrivateTempFolder(); }
  bool TempFilesLeft() const {
    for (const auto& item : std::filesystem::directory_iterator(TempFolder())) {
      if (item.path().filename().string().rfind("ada", 0) == 0) return true;
    }
    return false;
  }

  scratch::Folder folder_;
  httppeer::HttpServer web_;
  adpeer::AdServer ads_;
  std::unique_ptr<QAVAPI::KitCore> core_;
  QAVNetCommInterface net_;
  std::unique_ptr<AdImagePlayer> player_;
  std::unique_ptr<AdManager> manager_;
};

TEST(AdManagerSettingsTest, LanguageFoldersAndDefaultServer) {
  const char* folders[] = {"", "", "Uk", "Frn", "Grm", "Spn", "Kor", "Jap", ""};
  for (int language = 0; language <= 8; ++language) EXPECT_STREQ(folders[language], AdManager::LanguageFolder(language));
  struct Row {
    const char* setting;
    const char* host;
    unsigned short port;
  } rows[] = {{"", "ads.qav.example", 80}, {"ads.example", "ads.example", 80},
              {"127.0.0.1:8080", "127.0.0.1", 8080}, {"host:99999", "host", 80}};
  for (const Row& row : rows) {
    platform::SetSettingOverride("QAV_AD_SERVER", row.setting);
    std::string host;
    unsigned short port = 0;
    AdDefaultServer(host, port);
    EXPECT_EQ(row.host, host);
    EXPECT_EQ(row.port, port);
  }
  platform::ClearSettingOverride("QAV_AD_SERVER");
}

TEST_F(AdManagerTest, DefaultSettingsShowTheFirstAd) {
  Start();
  ASSERT_TRUE(WaitUntil([&] { return ShownAndRecorded(); }));
  auto requests = web_.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(kRemotePath, requests[0].target);
  // The temporary file did not exist before: nothing to resume.
  EXPECT_FALSE(requests[0].HasHeader("Range"));
  EXPECT_FALSE(TempFilesLeft());
  EXPECT_EQ(30000u, manager_->Rotation());
  EXPECT_EQ(AdManager::kDefaultProvider, manager_->Kind());
  EXPECT_NE(nullptr, dynamic_cast<KestrelAdClient*>(manager_->Provider()));
  EXPECT_EQ("HTTP/1.1", ads_.Requests()[0].version);
  EXPECT_EQ(folder_ / "cache/gif/ad1.gif", manager_->CurrentAd()->imageFile);
}

TEST_F(AdManagerTest, ProviderWordsInAnyCase) {
  struct Row {
    const char* word;
    int kind;
    const char* version;
  } rows[] = {{"MARLIN", 2, "HTTP/1.0"}, {"mArLiN", 2, "HTTP/1.0"}, {"KESTREL", 3, "HTTP/1.1"}, {"other", 1, "HTTP/1.1"}};
  // Only ad-tag requests count: an image fetch of the previous row's
  // manager may still reach the server after that manager is gone.
  auto tagRequests = [&] {
    std::vector<adpeer::AdRequest> tags;
    for (const auto& request : ads_.Requests()) {
      if (request.target.rfind("/adtag", 0) == 0) tags.push_back(request);
    }
    return tags;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    size_t before = tagRequests().size();
    Start(std::string("AdProvider=") + row.word + "\r\n");
    ASSERT_TRUE(WaitUntil([&] { return tagRequests().size() > before; }));
    manager_->Stop();
    EXPECT_EQ(row.kind, manager_->Kind());
    EXPECT_EQ(row.version, tagRequests()[before].version);
    manager_.reset();
    player_.reset();
    AdConfigClose();
  }
}

TEST_F(AdManagerTest, MissingRemoteFileEndsTheThread) {
  web_.On(kRemotePath, httppeer::Reply(404, "no"));
  Start();
  ASSERT_TRUE(WaitUntil([&] { return manager_->Ended(); }));
  manager_->Stop();
  EXPECT_EQ(1, manager_->ExitCode());
  EXPECT_EQ(0u, ads_.RequestCount());
  EXPECT_FALSE(Shown());
  EXPECT_FALSE(TempFilesLeft());
  EXPECT_TRUE(manager_->Click(5));
}

TEST_F(AdManagerTest, FourFailuresThenAnAd) {
  std::string page = adpeer::HttpText(200, "OK", {"Content-Type: text/html"},
                                      adpeer::AdPage("/click?id=1", "/img/ad1.gif", "Buy now"));
  ads_.OnEach("/adtag", {ServerError(), ServerError(), ServerError(), ServerError(), page});
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Shown(); }));
  EXPECT_EQ(5u, ads_.CountFor("/adtag"));
  EXPECT_FALSE(manager_->Ended());
}

TEST_F(AdManagerTest, FiveFailuresEndTheThread) {
  ads_.On("/adtag", ServerError());
  Start();
  ASSERT_TRUE(WaitUntil([&] { return manager_->Ended(); }));
  EXPECT_EQ(5u, ads_.CountFor("/adtag"));
  EXPECT_FALSE(Shown());
}

TEST_F(AdManagerTest, ClickBeforeTheFirstAdIsDroppedAfterItOpensTheLink) {
  StandInBrowser browser(folder_ / "browser");
  Configure("");
  player_ = std::make_unique<AdImagePlayer>();
  manager_ = std::make_unique<AdManager>(&net_, player_.get());
  manager_->Click(5);
  manager_->Init("Game", folder_ / "cache", 1);
  manager_->WakeNext();
  ASSERT_TRUE(WaitUntil([&] { return ShownAndRecorded(); }));
  manager_->Click(5);
  std::vector<std::string> links = browser.WaitForLinks(1);
  ASSERT_EQ(1u, links.size());
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(ads_.Port()) + "/click?id=1", links[0]);
}

// Seconds times 1000 in 64 bits, held at the timer's longest wait; values
// up to 0 are rotation 0.
TEST_F(AdManagerTest, RotationTimesAThousandNeverOverflows) {
  struct Row {
    const char* setting;
    uint32_t rotation;
  } rows[] = {{"30", 30000u},
              {"2147483", 2147483000u},
              {"2147484", 2147484000u},
              {"4294967", 4294967000u},
              {"4294968", AdManager::kLongestRotationMs},
              {"2147483647", AdManager::kLongestRotationMs},
              {"0", 0u},
              {"-1", 0u},
              {"-2147483648", 0u}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting);
    Start(std::string("AdRotation=") + row.setting + "\r\n");
    ASSERT_TRUE(WaitUntil([&] { return ShownAndRecorded(); }));
    EXPECT_EQ(row.rotation, manager_->Rotation());
    manager_.reset();
    player_.reset();
    AdConfigClose();
  }
}

TEST_F(AdManagerTest, RotationZeroKeepsFetching) {
  Start("AdRotation=0\r\n");
  ASSERT_TRUE(ads_.WaitForRequests(6, 60000));
  EXPECT_GE(ads_.CountFor("/adtag"), 3u);
}

// The pause between fetches counts from a fetch's start, so it never holds
// back a rotation of one second: each ad replaces the last.
TEST_F(AdManagerTest, RotationOfOneSecondKeepsRotating) {
  Start("AdRotation=1\r\n");
  // Held so that no later ad can take the address of an earlier one.
  std::vector<QAVAPI::SmartPtr<AdRecord>> shown;
  ASSERT_TRUE(WaitUntil([&] {
    QAVAPI::SmartPtr<AdRecord> ad = manager_->CurrentAd();
    if (ad && (shown.empty() || shown.back().get() != ad.get())) shown.push_back(ad);
    return shown.size() >= 4;
  }));
  EXPECT_EQ(1000u, manager_->Rotation());
  EXPECT_FALSE(manager_->Ended());
}

TEST_F(AdManagerTest, TemporaryNamesAreClaimedAndSkipFilesThatExist) {
  std::string folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  std::string first, second;
  ASSERT_TRUE(AdManager::MakeTempFileName(first));
  EXPECT_EQ(folder + "ada0.tmp", first);
  // Claimed by being made: a second process starting at the same moment
  // gets another name.
  EXPECT_EQ("", scratch::ReadText(first));
  ASSERT_TRUE(AdManager::MakeTempFileName(second));
  EXPECT_EQ(folder + "ada1.tmp", second);
  scratch::WriteText(folder + "ada0.tmp", "zero");
  scratch::WriteText(folder + "ada1.tmp", "one");
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Shown(); }));
  EXPECT_EQ("zero", scratch::ReadText(folder + "ada0.tmp"));
  EXPECT_EQ("one", scratch::ReadText(folder + "ada1.tmp"));
  EXPECT_FALSE(platform::PathIsPresent(folder + "ada2.tmp"));
  EXPECT_FALSE(web_.Requests().at(0).HasHeader("Range"));
}

// Hostile remote settings files: each either loads at once or fails, and
// never leaves its temporary file behind.
TEST_F(AdManagerTest, HostileRemoteSettings) {
  struct Row {
    const char* name;
    httppeer::HttpReply reply;
    const char* limit;  // QAV_AD_REPLY_LIMIT
    bool loads;
    const char* key;  // the file's first key: known only when it loads
  };
  const size_t kMiB = 1 << 20;
  httppeer::HttpReply cut = httppeer::Reply(200, "CutKey=yes\n" + std::string(1000, 'x'));
  cut.closeAfter = static_cast<long>(cut.Render().size()) - 10;
  const std::vector<Row> rows = {
      // The parse ends each line's search at its line end: 4 MiB of empty
      // lines before one '=' took minutes.
      {"empty lines before one equals", httppeer::Reply(200, "QuadKey=yes\n" + std::string(4 * kMiB, '\n') + "="),
       "8388608", true, "QuadKey"},
      {"a body beyond the reply limit", httppeer::Reply(200, "BigKey=yes\n" + std::string(4 * kMiB, 'x')), "65536",
       false, "BigKey"},
      {"a body cut short", cut, "65536", false, "CutKey"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    web_.On(kRemotePath, row.reply);
    platform::SetSettingOverride("QAV_AD_REPLY_LIMIT", row.limit);
    Start();
    ASSERT_TRUE(WaitUntil([&] { return row.loads ? Shown() : manager_->Ended(); }));
    manager_->Stop();
    platform::ClearSettingOverride("QAV_AD_REPLY_LIMIT");
    EXPECT_EQ(row.loads ? 0 : 1, manager_->ExitCode());
    EXPECT_EQ(row.loads ? "yes" : "unknown", [&] {
      std::string value;
      AdConfigGetString(row.key, "unknown", value);
      return value;
    }());
    EXPECT_FALSE(TempFilesLeft());
    manager_.reset();
    player_.reset();
    AdConfigClose();
  }
}

// The next ad found in the cache is read from the folder the cache opened:
// a link put in place of that folder since, to another image of the same
// name, is not followed.
TEST_F(AdManagerTest, CachedAdIsReadFromTheCacheItOpened) {
  Start();
  ASSERT_TRUE(WaitUntil([&] { return ShownAndRecorded(); }));
  QAVAPI::SmartPtr<AdRecord> first = manager_->CurrentAd();
  adtest::Frame planted;
  planted.width = 468;
  planted.height = 60;
  planted.color = adtest::kGreen;
  std::filesystem::create_directories(folder_ / "outside/gif");
  ASSERT_TRUE(adtest::WriteImage(folder_ / "outside/gif/ad1.gif", {planted}));
  std::filesystem::rename(folder_ / "cache", folder_ / "cache.opened");
  ASSERT_EQ(0, symlink((folder_ / "outside").c_str(), (folder_ / "cache").c_str()));
  manager_->WakeNext();
  ASSERT_TRUE(WaitUntil([&] { return manager_->CurrentAd() != first; }));
  EXPECT_EQ(1u, ads_.CountFor("/img/ad1.gif")) << "the second ad came from the cache";
  unsigned char* rgb = nullptr;
  int width = 0, height = 0;
  ASSERT_TRUE(player_->GetRGBImage(&rgb, &width, &height));
  const adtest::Rgb corner{rgb[0], rgb[1], rgb[2]};
  player_->Release(rgb);
  EXPECT_EQ(adtest::kBlue, corner) << "the cached banner, not the planted one";
}

// A reply without a length cannot show that the close cut it short: the
// image cached from it never decodes. It goes from the cache when it fails
// to show, so the next fetch asks for it again instead of finding it.
TEST_F(AdManagerTest, CachedImageThatCannotBeDecodedIsFetchedAgain) {
  const std::string banner = scratch::ReadText(folder_ / "ad.gif");
  auto unframed = [](const std::string& body) {
    return adpeer::HttpText(200, "OK", {"Content-Type: image/gif"}, body);
  };
  ads_.OnEach("/img/ad1.gif", {unframed(banner.substr(0, banner.size() / 2)), unframed(banner)});
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Shown() || manager_->Ended(); }));
  EXPECT_TRUE(Shown());
  EXPECT_FALSE(manager_->Ended());
  EXPECT_EQ(2u, ads_.CountFor("/img/ad1.gif"));
  EXPECT_EQ(banner.size(), scratch::ReadText(folder_ / "cache/gif/ad1.gif").size()) << "the whole image is cached";
}

// A download that ends in an exception still removes its temporary file.
class ThrowingNetComm : public NetCommInterface {
 public:
  bool SendRequest(const char*, unsigned short, const char*, int, char**, int*, AdDoneCallback, void*) override {
    return false;
  }
  bool HTTPGet(const char*, unsigned short, const char*, const char* localFile, int, AdDoneCallback,
               void*) override {
    scratch::WriteText(localFile, "AdRotation=1\n");
    called = true;
    throw std::runtime_error("no network");
  }
  std::atomic<bool> called{false};
};

TEST_F(AdManagerTest, TemporaryFileGoesWhenTheDownloadThrows) {
  Configure("");
  ThrowingNetComm net;
  player_ = std::make_unique<AdImagePlayer>();
  manager_ = std::make_unique<AdManager>(&net, player_.get());
  manager_->Init("Game", folder_ / "cache", 1);
  ASSERT_TRUE(WaitUntil([&] { return net.called.load(); }));
  manager_->Stop();
  EXPECT_NE(0, manager_->ExitCode());
  EXPECT_FALSE(TempFilesLeft());
}

}  // namespace
