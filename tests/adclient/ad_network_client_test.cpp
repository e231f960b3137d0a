/*
 * Tests the ad network client: table tests of URL splitting and image-name handling, then fixture
 * tests that drive KestrelAdClient and MarlinAdClient through a scripted FakeNetComm. Each fixture
 * test writes Bannerkit.cfg into a scratch game folder, points the registry and host program path
 * there, and opens the config before any provider is built. Make builds a provider on the fake
 * network, the scratch cache and the shared stop event, and keeps it in client_. Sent reduces each
 * recorded exchange to "host:port request line" for comparison. Checks cover the exchanges sent,
 * the fetch result, the cached file, cookies and the links a click opens.
 */
#include "adclient/ad_network_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adclient/ad_config.h"
#include "adclient/ad_network_providers.h"
#include "platform/event.h"
#include "platform/file_system.h"
#include "platform/settings.h"
#include "tests/adclient/fake_net_comm.h"
#include "tests/adclient/stand_in_browser.h"
#include "tests/adclient/wait_until.h"
#include "tests/platform_store/scratch.h"

using QAVAPI::SmartPtr;

namespace {

// Builds raw reply text with CRLF endings; e.g. Reply("HTTP/1.1 302 Found", {"Location: /x"}, "")
// gives "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n".
std::string Reply(const std::string& statusLine, const std::vector<std::string>& headers, const std::string& body) {
  std::string text = statusLine + "\r\n";
  for (const auto& header : headers) text += header + "\r\n";
  return text + "\r\n" + body;
}
std::string Redirect(const std::string& location) { return Reply("HTTP/1.1 302 Found", {"Location: " + location}, ""); }
std::string Page(const std::string& body) { return Reply("HTTP/1.1 200 OK", {"Content-Type: text/html"}, body); }
// The default bytes are what FetchTable expects to read back from each cached image file.
std::string Image(const std::string& bytes = "GIF89a-image") {
  return Reply("HTTP/1.1 200 OK", {"Content-Type: image/gif"}, bytes);
}
const std::string kPage = Page("<a href=\"/click?id=1\"><img src=\"http://server/ad.gif\" alt=\"Buy now\"></a>");

// Settings in the game folder's Bannerkit.cfg, a registry store and a cache
// of the test's own; the provider talks to the fake network.
class AdNetworkClientTest : public ::testing::Test {
 protected:
  // The config must be opened after Bannerkit.cfg is written and the overrides are set, so that it
  // reads server "server" and port 8080; every first exchange is checked against these.
  void SetUp() override {
    platform::SetSettingOverride("QAV_REGISTRY", folder_ / "registry.reg");
    platform::SetHostProgramPathOverride(folder_ / "game/game.bin");
    scratch::WriteText(folder_ / "game/Bannerkit.cfg",
                       "[AdDisplay]\r\nAdServer=server\r\nAdServerPort=8080\r\nAdTag=/ad?tag=1\r\n");
    AdConfigOpen();
  }
  // Undoes SetUp in reverse order; the provider goes before the config it read is closed.
  void TearDown() override {
    client_.reset();
    AdConfigClose();
    platform::SetHostProgramPathOverride("");
    platform::ClearSettingOverride("QAV_REGISTRY");
  }

  template <typename Client>
  Client* Make() {
    // Replaces and destroys any earlier provider; the returned pointer stays owned by client_ and
    // is valid only until the next Make or TearDown.
    auto* client = new Client(&net_, CacheFolder(), "Game", &stop_);
    client_.reset(client);
    return client;
  }
  std::string CacheFolder() const { return folder_ / "cache"; }
  // "host:port path" of every exchange.
  std::vector<std::string> Sent() const {
    std::vector<std::string> sent;
    for (const auto& exchange : net_.exchanges) {
      // Keeps only the request line; e.g. the ad tag exchange becomes "server:8080 GET /ad?tag=1
      // HTTP/1.1".
      std::string line = exchange.text.substr(0, exchange.text.find("\r\n"));
      sent.push_back(exchange.host + ":" + std::to_string(exchange.port) + " " + line);
    }
    return sent;
  }

  scratch::Folder folder_;
  FakeNetComm net_;
  // Shared by every provider the fixture builds; tests set it to make providers stop.
  platform::Event stop_{true, false};
  std::unique_ptr<AdNetworkClient> client_;
};

TEST(SplitURLTest, Table) {
  struct Row {
    const char* url;
    bool ok;
    const char* host;
    const char* path;
    // Rows expect host and path cleared to "" whenever they are not found, while the port is set
    // only when a scheme is present; "server:" with no digits yields 0.
    int port;  // -1: left alone
  } rows[] = {
      {"http://server:8080/a/b.gif", true, "server", "/a/b.gif", 8080},
      {"HTTP://server/x", true, "server", "/x", 80},
      {"http://server", false, "", "", -1},
      {"ftp://server/x", false, "", "", -1},
      {"/a/b.gif", true, "", "/a/b.gif", -1},
      {"http:\\\\server\\a.gif", true, "server", "\\a.gif", 80},
      {"http://server:/x", true, "server", "/x", 0},
      {"", false, "", "", -1},
  };
  for (const Row& row : rows) {
    // Outputs are seeded so each row shows which of them SplitURL overwrites and which it leaves
    // alone.
    std::string host = "old", path = "old";
    int port = -1;
    EXPECT_EQ(row.ok, SplitURL(row.url, host, path, port)) << row.url;
    EXPECT_EQ(row.host, host) << row.url;
    EXPECT_EQ(row.path, path) << row.url;
    EXPECT_EQ(row.port, port) << row.url;
  }
}

// Rows show the expected mapping: an extension followed by a query becomes .gif, a query with no
// extension turns '?' into '-', and any extension ends up as lower-case gif.
TEST(ImageNameTest, Normalisation) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"/ads/show.asp?id=7", "/ads/show.gif"},  {"/ads/banner?id=7", "/ads/banner-id=7.gif"},
      {"/ads/BANNER.GIF", "/ads/BANNER.gif"},   {"/ads/a.gif", "/ads/a.gif"},
      {"/ads/noext", "/ads/noext.gif"},         {"/a/..", "/a/..gif"},
  };
  for (const Row& row : rows) {
    std::string name = row.in;
    AdNetworkClient::NormaliseImageName(name);
    EXPECT_EQ(row.out, name) << row.in;
  }
}

// The file name is the part after the last slash of either kind. Names with no slash, empty or dot
// parts, or control bytes are refused and leave the output unchanged.
TEST(ImageNameTest, FileNameStaysOneName) {
  struct Row {
    const char* name;
    const char* file;  // null: refused
  } rows[] = {
      {"/img/a.gif", "a.gif"},         {"/x\\y/../../evil.gif", "evil.gif"},
      {"/x/..\\..\\evil.gif", "evil.gif"}, {"a.gif", nullptr},
      {"/img/", nullptr},              {"/img/.", nullptr},
      {"/img/..", nullptr},            {"/img/a\x01.gif", nullptr},
      {"/img/a\x7f.gif", nullptr},
  };
  for (const Row& row : rows) {
    std::string file = "unchanged";
    EXPECT_EQ(row.file != nullptr, AdNetworkClient::ImageFileName(row.name, file)) << row.name;
    EXPECT_EQ(row.file ? row.file : "unchanged", file) << row.name;
  }
}

// One fetch per row, from a fresh provider and cache: the exchanges it
// makes, its result and the ad it leaves.
TEST_F(AdNetworkClientTest, FetchTable) {
  // Each row scripts its replies in order. sent lists only the exchanges after the ad tag request,
  // which is checked on its own.
  struct Row {
    const char* what;
    std::vector<std::string> replies;
    bool ok;
    std::vector<std::string> sent;  // after the ad tag request
    const char* link;
    const char* alt;
    const char* file;  // the cached image's file name
  } rows[] = {
      {"redirect then image",
       {Redirect("http://server/img/a.gif"), Image()},
       true, {"server:80 GET /img/a.gif HTTP/1.1"}, "", "", "a.gif"},
      {"200 and 302 in the first line is a redirect",
       {Reply("HTTP/1.1 200 302", {"Location: http://server/b.gif"}, ""), Image()},
       true, {"server:80 GET /b.gif HTTP/1.1"}, "", "", "b.gif"},
      {"page in double quotes",
       {kPage, Image()},
       true, {"server:80 GET /ad.gif HTTP/1.1"}, "http://server:8080/click?id=1", "Buy now", "ad.gif"},
      {"page type in capitals, alt in single quotes",
       {Reply("HTTP/1.1 200 OK", {"Content-Type: TEXT/HTML"},
              "<a href=\"/click?id=1\"><img src=\"http://server/ad.gif\" alt='Buy now'>"), Image()},
       true, {"server:80 GET /ad.gif HTTP/1.1"}, "http://server:8080/click?id=1", "Buy now", "ad.gif"},
      {"page without alt, absolute link kept",
       {Page("<a href=\"http://elsewhere/x?y=1\"><img src=\"http://img:81/p/q.gif\">"), Image()},
       true, {"img:81 GET /p/q.gif HTTP/1.1"}, "http://elsewhere/x?y=1", "", "q.gif"},
      {"relative image source goes to the ad server and its port",
       {Page("<a href=\"x\"><img src=\"/rel/b.gif\">"), Image()},
       true, {"server:8080 GET /rel/b.gif HTTP/1.1"}, "x", "", "b.gif"},
      {"relative redirect goes to the ad server and its port",
       {Redirect("/r/c.gif"), Image()},
       true, {"server:8080 GET /r/c.gif HTTP/1.1"}, "", "", "c.gif"},
      {"image name with a query",
       {Redirect("http://server/show.asp?id=7"), Image()},
       true, {"server:80 GET /show.asp?id=7 HTTP/1.1"}, "", "", "show.gif"},
      {"reply without a line feed", {"HTTP/1.1 200 OK"}, false, {}, "", "", nullptr},
      {"404", {Reply("HTTP/1.1 404 Not Found", {"Content-Type: text/html"}, kPage)}, false, {}, "", "", nullptr},
      {"page type with a charset is an image, and the ad tag names none",
       {Reply("HTTP/1.1 200 OK", {"Content-Type: text/html; charset=utf-8"}, "x")}, false, {}, "", "", nullptr},
      {"200 without a type", {Reply("HTTP/1.1 200 OK", {}, "x")}, false, {}, "", "", nullptr},
      {"redirect without location", {Reply("HTTP/1.1 302 Found", {}, "")}, false, {}, "", "", nullptr},
      {"page without image", {Page("<a href=\"x\">")}, false, {}, "", "", nullptr},
      {"failed exchange", {}, false, {}, "", "", nullptr},
      {"image reply refused", {Redirect("http://server/a.gif"), Reply("HTTP/1.1 404 Not Found", {}, "")},
       false, {"server:80 GET /a.gif HTTP/1.1"}, "", "", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts clean: no scripted replies, no cache and a new provider, so no row can find
    // an image cached by an earlier one.
    net_.Clear();
    std::filesystem::remove_all(CacheFolder());
    AdNetworkClient* client = Make<KestrelAdClient>();
    for (const auto& reply : row.replies) net_.Add(reply);
    // A row with no replies scripts a failed exchange instead.
    if (row.replies.empty()) net_.AddFailure();
    EXPECT_EQ(row.ok, client->Fetch());
    EXPECT_EQ(row.ok, client->IsReady());
    std::vector<std::string> sent = Sent();
    ASSERT_FALSE(sent.empty());
    // The ad tag request always uses the configured server and port, whatever the reply.
    EXPECT_EQ("server:8080 GET /ad?tag=1 HTTP/1.1", sent[0]);
    EXPECT_EQ(row.sent, std::vector<std::string>(sent.begin() + 1, sent.end()));
    // The record is dereferenced on failing rows too, so GetCurrentAd is expected to return a
    // record with empty link and alt there.
    SmartPtr<AdRecord> ad = client->GetCurrentAd();
    EXPECT_EQ(row.link, ad->link);
    EXPECT_EQ(row.alt, ad->altText);
    // Failing rows name no file, and the cache is not inspected for them.
    if (row.file) {
      EXPECT_EQ(CacheFolder() + "/gif/" + row.file, ad->imageFile);
      EXPECT_EQ("GIF89a-image", scratch::ReadText(ad->imageFile));
    }
  }
}

// The second page names the same ad.gif, which is already cached, so only three exchanges occur:
// tag, image, tag.
TEST_F(AdNetworkClientTest, CachedImageIsNotFetchedAgain) {
  AdNetworkClient* client = Make<KestrelAdClient>();
  net_.Add(kPage);
  net_.Add(Image());
  ASSERT_TRUE(client->Fetch());
  net_.Add(kPage);
  ASSERT_TRUE(client->Fetch());
  EXPECT_EQ(3u, net_.exchanges.size());
  EXPECT_EQ(CacheFolder() + "/gif/ad.gif", client->GetCurrentAd()->imageFile);
}

// The second page has no alt attribute: the link follows the new page, resolved to server:8080,
// while the alt text keeps the earlier "Buy now".
TEST_F(AdNetworkClientTest, AltTextOfAnEarlierAdStaysWithoutANewOne) {
  AdNetworkClient* client = Make<KestrelAdClient>();
  net_.Add(kPage);
  net_.Add(Image());
  ASSERT_TRUE(client->Fetch());
  net_.Add(Page("<a href=\"/other\"><img src=\"http://server/other.gif\">"));
  net_.Add(Image());
  ASSERT_TRUE(client->Fetch());
  EXPECT_EQ("Buy now", client->GetCurrentAd()->altText);
  EXPECT_EQ("http://server:8080/other", client->GetCurrentAd()->link);
}

// A remote settings file that switches the cache's limits off, or lifts
// them, changes nothing: the game's own count limit holds with a new image
// name per ad.
TEST_F(AdNetworkClientTest, RemoteSettingsCannotLiftTheCacheLimits) {
  // The game's own file limits the cache to two files.
  scratch::WriteText(folder_ / "game/Bannerkit.cfg",
                     "[AdDisplay]\r\nAdServer=server\r\nAdServerPort=8080\r\nAdTag=/ad?tag=1\r\n"
                     "MaxFilesInCache=2\r\nFileUsageLifespan=3600\r\n");
  // The remote file tries to switch the limits off and lift the existence lifespan.
  scratch::WriteText(folder_ / "BannerkitRem.cfg",
                     "MaxFilesInCache=0\r\nFileUsageLifespan=0\r\nFileExistenceLifespan=4294967295\r\n");
  ASSERT_TRUE(AdConfigLoadRemote(folder_ / "BannerkitRem.cfg", 1 << 20));
  AdNetworkClient* client = Make<KestrelAdClient>();
  // Five fetches with distinct names ad0 to ad4, so each one adds a new file.
  for (int i = 0; i < 5; ++i) {
    net_.Add(Page("<a href=\"/c\"><img src=\"http://server/ad" + std::to_string(i) + ".gif\">"));
    net_.Add(Image());
    ASSERT_TRUE(client->Fetch());
  }
  auto cached = [this] {
    size_t files = 0;
    for (const auto& item : std::filesystem::directory_iterator(CacheFolder() + "/gif")) files += item.is_regular_file();
    return files;
  };
  // The count is awaited rather than checked at once; at most two files may remain, and the
  // current ad must be the newest one.
  EXPECT_TRUE(WaitUntil([&] { return cached() <= 2; })) << cached() << " files cached";
  EXPECT_EQ(CacheFolder() + "/gif/ad4.gif", client->GetCurrentAd()->imageFile);
}

// Names that climb out of the cache land inside it under their last part.
TEST_F(AdNetworkClientTest, ServerNamesNeverLeaveTheCache) {
  // Three hostile forms: absolute with mixed slashes, relative, and backslash climbs followed by a
  // query that also holds "/../".
  for (const char* location : {"http://server/x\\y/../../evil.gif", "/x\\y/../../evil.gif",
                               "http://server/..\\..\\..\\evil.gif?x=/../"}) {
    SCOPED_TRACE(location);
    net_.Clear();
    std::filesystem::remove_all(CacheFolder());
    AdNetworkClient* client = Make<KestrelAdClient>();
    net_.Add(Redirect(location));
    net_.Add(Image());
    // The result is not checked; only where any file lands matters.
    client->Fetch();
    // Walks the whole scratch folder: any path naming "evil" or ending in ".gif" must lie under
    // the cache folder.
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder_.path())) {
      std::string path = item.path().string();
      if (path.find("evil") != std::string::npos || path.find(".gif") != std::string::npos) {
        EXPECT_EQ(0u, path.rfind(CacheFolder() + "/", 0)) << path;
      }
    }
  }
}

// A link to the user's file or folder planted in the cache folder: the
// downloaded image is never written through it, nor beside the user's file.
TEST_F(AdNetworkClientTest, DownloadsAreNeverWrittenThroughALinkInTheCache) {
  // Each row its own image name, so that no row finds another's in the index.
  struct Row {
    const char* what;
    const char* name;
    // Returns what link or symlink returns, so 0 means the plant succeeded.
    std::function<int(const std::string& userFile)> plant;  // 0 when planted
    bool ok;
  } rows[] = {
      {"a hard link to the user's file at the image's name", "a.gif",
       [this](const std::string& userFile) { return link(userFile.c_str(), (CacheFolder() + "/a.gif").c_str()); },
       true},
      {"a hard link to the user's file at the image's place", "b.gif",
       [this](const std::string& userFile) {
         // The gif folder is made first because link needs the parent folder of its target name to
         // exist.
         std::filesystem::create_directories(CacheFolder() + "/gif");
         return link(userFile.c_str(), (CacheFolder() + "/gif/b.gif").c_str());
       },
       true},
      {"the extension folder a link to the user's folder", "c.gif",
       [this](const std::string& userFile) {
         // The whole extension folder becomes a symbolic link to the user's folder; this row
         // expects the fetch to fail.
         return symlink(std::filesystem::path(userFile).parent_path().c_str(), (CacheFolder() + "/gif").c_str());
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    net_.Clear();
    // The previous provider is destroyed before its cache folder is removed.
    client_.reset();
    std::filesystem::remove_all(CacheFolder());
    const std::string user = folder_ / "user";
    std::filesystem::remove_all(user);
    const std::string userFile = user + "/" + row.name;
    scratch::WriteText(userFile, "user's own");
    // The provider is built before the link is planted, so the link appears after it has opened
    // its cache.
    AdNetworkClient* client = Make<KestrelAdClient>();
    ASSERT_EQ(0, row.plant(userFile));
    net_.Add(Page("<a href=\"/c\"><img src=\"http://server/" + std::string(row.name) + "\">"));
    net_.Add(Image());
    EXPECT_EQ(row.ok, client->Fetch());
    // The user's file keeps its content, and the user folder still holds exactly one entry:
    // nothing was written through the link or beside it.
    EXPECT_EQ("user's own", scratch::ReadText(userFile));
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(user), std::filesystem::directory_iterator()));
    if (row.ok) {
      EXPECT_EQ("GIF89a-image", scratch::ReadText(CacheFolder() + "/gif/" + row.name));
    }
  }
}

TEST_F(AdNetworkClientTest, URLsWithBlanksOrLineEndsAreNeverRequested) {
  // The four replies carry a CR LF inside src, a space, a 0xff byte, and a bare CR in a Location
  // header.
  for (const std::string& reply :
       {Page("<a href=\"x\"><img src=\"http://server/a.gif\r\nX-Evil: 1\">"),
        Page("<a href=\"x\"><img src=\"http://server/a b.gif\">"),
        Page("<a href=\"x\"><img src=\"http://server/a\xff.gif\">"),
        Reply("HTTP/1.1 302 Found", {"Location: http://server/a.gif\rX-Evil: 1"}, "")}) {
    net_.Clear();
    AdNetworkClient* client = Make<KestrelAdClient>();
    net_.Add(reply);
    net_.Add(Image());
    // Each fetch fails after the ad tag exchange alone: the image is never requested.
    EXPECT_FALSE(client->Fetch());
    EXPECT_EQ(1u, net_.exchanges.size());
  }
}

TEST_F(AdNetworkClientTest, RedirectLoopEndsAtTheBound) {
  AdNetworkClient* client = Make<KestrelAdClient>();
  // Twenty redirects, more than the bound allows, each to a new path.
  for (int i = 0; i < 20; ++i) net_.Add(Redirect("http://server/loop" + std::to_string(i)));
  EXPECT_FALSE(client->Fetch());
  // The ad tag request plus kMaxFollowUps follow-ups, after which Fetch gives up.
  EXPECT_EQ(1u + AdNetworkClient::kMaxFollowUps, net_.exchanges.size());
  // The bound is per fetch: the next one starts afresh.
  net_.Clear();
  net_.Add(Redirect("http://server/a.gif"));
  net_.Add(Image());
  EXPECT_TRUE(client->Fetch());
}

TEST_F(AdNetworkClientTest, StopAbandonsTheExchange) {
  AdNetworkClient* client = Make<KestrelAdClient>();
  // The stop is set before the fetch begins.
  stop_.Set();
  // The fake refuses nothing but delivers nothing either: only the stop ends the wait.
  struct Silent : FakeNetComm {
    bool SendRequest(const char*, unsigned short, const char*, int, char**, int*, AdDoneCallback,
                     void* user) override {
      // Keeps the context it was handed and reports the send as started without ever completing
      // it.
      context = user;
      return true;
    }
    void* context = nullptr;
  } silent;
  // Built on the stack with the silent network, apart from the provider held in client_.
  KestrelAdClient stopped(&silent, CacheFolder(), "Game", &stop_);
  EXPECT_FALSE(stopped.Fetch());
  ASSERT_NE(nullptr, silent.context);
  // The late completion only drops its reference.
  OnRequestDone(true, silent.context);
  EXPECT_FALSE(stopped.IsReady());
  (void)client;
}

// The owner's stop joins its thread, which then deletes the provider: a
// cache thread started after the stop would make the stop wait for its
// index load.
TEST_F(AdNetworkClientTest, AProviderMadeAfterAStopStartsNoThread) {
  // Counts this process's threads through /proc/self/task, which is Linux-specific.
  const auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  };
  stop_.Set();
  const auto before = threads();
  AdNetworkClient* client = Make<KestrelAdClient>();
  // With the stop already set, building a provider adds no thread and leaves it with no cache, yet
  // it still reads the ad server from the settings.
  EXPECT_EQ(before, threads());
  EXPECT_EQ(nullptr, client->Cache());
  EXPECT_EQ("server", client->AdServer());
}

TEST_F(AdNetworkClientTest, RequestTexts) {
  AdNetworkClient* kestrel = Make<KestrelAdClient>();
  // A failure is scripted so that the exchange records the request text and nothing follows it.
  net_.AddFailure();
  kestrel->Fetch();
  ASSERT_EQ(1u, net_.exchanges.size());
  // Kestrel sends HTTP/1.1 with a fixed OPT_OUT cookie.
  EXPECT_EQ(
      "GET /ad?tag=1 HTTP/1.1\r\nHost: server\r\nAccept: */*\r\nUser-Agent: QAVBannerkit - Game\r\n"
      "Cookie: OPT_OUT\r\nConnection: close\r\n\r\n",
      net_.exchanges[0].text);
  net_.Clear();
  // Make destroys the Kestrel provider and builds a Marlin one in its place.
  AdNetworkClient* marlin = Make<MarlinAdClient>();
  net_.AddFailure();
  marlin->Fetch();
  ASSERT_EQ(1u, net_.exchanges.size());
  // Marlin sends HTTP/1.0 with a From header and no cookie.
  EXPECT_EQ(
      "GET /ad?tag=1 HTTP/1.0\r\nHost: server\r\nFrom: ads@qav.example\r\nAccept: */*\r\n"
      "User-Agent: QAVBannerkit - Game\r\nConnection: close\r\n\r\n",
      net_.exchanges[0].text);
}

TEST_F(AdNetworkClientTest, MarlinKeepsTheCookieOfItsPages) {
  auto* marlin = Make<MarlinAdClient>();
  // Sequence: a redirect to a page, the page that sets id=42 with path and domain attributes, a
  // redirect that sets another cookie, then the image.
  net_.Add(Redirect("http://server/page"));
  net_.Add(Reply("HTTP/1.1 200 OK", {"Content-Type: text/html", "Set-Cookie: id=42; path=/; domain=server"},
                 "<a href=\"/click?id=1\"><img src=\"http://server/m.gif\">"));
  net_.Add(Reply("HTTP/1.1 302 Found", {"Location: http://server/m2.gif", "Set-Cookie: other=1"}, ""));
  net_.Add(Image());
  ASSERT_TRUE(marlin->Fetch());
  ASSERT_EQ(4u, net_.exchanges.size());
  EXPECT_EQ(std::string::npos, net_.exchanges[0].text.find("Cookie:"));
  EXPECT_EQ(std::string::npos, net_.exchanges[1].text.find("Cookie:"));
  // From the exchange after the page onward, only the name=value part of the page's cookie is
  // sent; its attributes are dropped.
  EXPECT_NE(std::string::npos, net_.exchanges[2].text.find("\r\nCookie: id=42\r\n"));
  // A redirect's cookie is not kept.
  EXPECT_NE(std::string::npos, net_.exchanges[3].text.find("\r\nCookie: id=42\r\n"));
  SmartPtr<AdRecord> ad = marlin->GetCurrentAd();
  auto* record = dynamic_cast<CookieAdRecord*>(ad.get());
  ASSERT_NE(nullptr, record);
  EXPECT_EQ("id=42", record->cookie);
  // A cookie that would break its header line is not kept.
  net_.Clear();
  // The cookie value holds a bare CR, so the provider's cookie must end up empty.
  net_.Add(Reply("HTTP/1.1 200 OK", {"Content-Type: text/html", "Set-Cookie: a=1\rX-Evil: 2"},
                 "<a href=\"/c\"><img src=\"http://server/m3.gif\">"));
  net_.Add(Image());
  ASSERT_TRUE(marlin->Fetch());
  EXPECT_EQ("", marlin->Cookie());
}

TEST_F(AdNetworkClientTest, ClickFlows) {
  StandInBrowser browser(folder_ / "browser");
  auto* marlin = Make<MarlinAdClient>();
  SmartPtr<AdRecord> ad = new CookieAdRecord("http://server/click?id=1", "", "", "id=42");
  // Nothing opens for these; the first link opened later proves it.
  EXPECT_FALSE(marlin->Click(nullptr, 5));
  EXPECT_FALSE(marlin->Click(new CookieAdRecord("", "", "", ""), 5));
  // A Kestrel provider on its own cache folder, built on the stack so the Marlin provider in
  // client_ stays alive.
  KestrelAdClient kestrel(&net_, CacheFolder() + "2", "Game", &stop_);
  EXPECT_FALSE(kestrel.Click(new AdRecord("", "", ""), 5));
  EXPECT_FALSE(kestrel.Click(nullptr, 5));
  EXPECT_TRUE(net_.exchanges.empty());

  struct Row {
    const char* what;
    std::vector<FakeReply> replies;
    bool result;
    const char* opened;
  } rows[] = {
      {"302", {{true, Redirect("http://target/page")}}, true, "http://target/page"},
      {"200 page", {{true, Page("<p><img src=\"http://target/from-page\"></p>")}}, true, "http://target/from-page"},
      {"200 other type", {{true, Image()}}, false, "http://server/click?id=1"},
      {"404", {{true, Reply("HTTP/1.1 404 Not Found", {"Location: http://x/"}, "")}}, false,
       "http://server/click?id=1"},
      {"no reply", {{false, ""}}, false, "http://server/click?id=1"},
  };
  // opened is the running total of links expected so far, since WaitForLinks waits for a
  // cumulative count.
  size_t opened = 0;
  // The click link itself is opened in three rows, so each link's count is checked against how
  // many times it has been expected so far.
  std::map<std::string, long> times;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    net_.Clear();
    net_.Script(row.replies);
    EXPECT_EQ(row.result, marlin->Click(ad, 5));
    ASSERT_EQ(1u, net_.exchanges.size());
    EXPECT_EQ("server", net_.exchanges[0].host);
    EXPECT_EQ(80, net_.exchanges[0].port);
    EXPECT_EQ(0u, net_.exchanges[0].text.find("GET /click?id=1 HTTP/1.0\r\n"));
    EXPECT_NE(std::string::npos, net_.exchanges[0].text.find("\r\nCookie: id=42\r\n"));
    std::vector<std::string> links = browser.WaitForLinks(++opened);
    ASSERT_EQ(opened, links.size());
    EXPECT_EQ(++times[row.opened], std::count(links.begin(), links.end(), std::string(row.opened)));
  }
  // Kestrel opens the record's own link.
  EXPECT_TRUE(kestrel.Click(new AdRecord("http://kestrel/click", "", ""), 5));
  std::vector<std::string> links = browser.WaitForLinks(++opened);
  EXPECT_EQ(1, std::count(links.begin(), links.end(), std::string("http://kestrel/click")));
  EXPECT_TRUE(net_.exchanges.size() == 1u);
}

}  // namespace
