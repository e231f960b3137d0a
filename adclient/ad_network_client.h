// The base of the ad-network providers: asks the ad server for an ad over
// plain HTTP (raw request, raw reply), follows redirects and ad pages to
// the image, keeps the image in the ad cache and hands out the ad on show.
// Everything but the completion of an exchange runs on the manager's
// thread.
#pragma once
#include <string>
#include <string_view>

#include "adclient/ad_cache_manager.h"
#include "adclient/net_comm_interface.h"
#include "kit/ref_count.h"
#include "platform/critical_section.h"
#include "platform/event.h"

// The texts the reply engine looks for, without regard to case.
struct AdReplyKeywords {
  static constexpr const char* kWebScheme = "http://";
  static constexpr const char* kLink = "href=\"";
  static constexpr const char* kImage = "<img src=\"";
  static constexpr const char* kAltDouble = "alt=\"";
  static constexpr const char* kAltSingle = "alt='";
  static constexpr const char* kCookieHeader = "set-cookie: ";
  static constexpr const char* kTypeHeader = "content-type: ";
  static constexpr const char* kLocationHeader = "location: ";
  static constexpr const char* kPageType = "text/html";
};

// One ad as shown: never changed once made, so any thread may read it.
class AdRecord : public QAVAPI::RefCount {
 public:
  AdRecord(const std::string& link, const std::string& imageFile, const std::string& altText)
      : link(link), imageFile(imageFile), altText(altText) {}
  const std::string link;
  const std::string imageFile;
  const std::string altText;
};

class CookieAdRecord : public AdRecord {
 public:
  CookieAdRecord(const std::string& link, const std::string& imageFile, const std::string& altText,
                 const std::string& cookie)
      : AdRecord(link, imageFile, altText), cookie(cookie) {}
  const std::string cookie;
};

class AdNetworkClient;

// Joins one exchange to its completion. Made with two references, one for
// the requester and one for the completion; once the requester has
// deactivated it, the completion touches nothing of the provider.
class RequestContext : public QAVAPI::RefCount {
 public:
  explicit RequestContext(AdNetworkClient* owner, std::string* target);
  void Deactivate();

  char* replyData = nullptr;
  int replyLength = 0;

 private:
  friend void OnRequestDone(bool ok, void* user);
  platform::CriticalSection lock_;
  AdNetworkClient* owner_;
  bool active_ = true;
  std::string* target_;
};

// The callback of every exchange; user is its RequestContext.
void OnRequestDone(bool ok, void* user);

// Splits "http://host[:port]/path" (any case, backslashes allowed as
// slashes); a text that begins with "/" is a path alone (host empty, port
// untouched). False for anything else.
bool SplitURL(const std::string& url, std::string& host, std::string& path, int& port);
// Only printable ASCII without blanks: such a text can go into a request
// line or a header without ending it.
bool IsPlainURL(const std::string& url);

class AdNetworkClient {
 public:
  // Follow-up exchanges (redirects, images of pages) one fetch may make.
  static constexpr int kMaxFollowUps = 6;
  static constexpr int kExchangeTimeoutMs = 20000;

  // The cache and the settings are set up only when both net and stopEvent
  // are given, the cache only while stopEvent is not set.
  AdNetworkClient(NetCommInterface* net, const std::string& cacheFolder, const std::string& product,
                  platform::Event* stopEvent);
  virtual ~AdNetworkClient();
  AdNetworkClient(const AdNetworkClient&) = delete;
  AdNetworkClient& operator=(const AdNetworkClient&) = delete;

  // True when a new ad is ready (GetCurrentAd then gives it).
  virtual bool Fetch();
  virtual bool Click(QAVAPI::SmartPtr<AdRecord> record, int showCommand);
  virtual QAVAPI::SmartPtr<AdRecord> GetCurrentAd();
  bool IsReady();

  // Called by OnRequestDone with the exchange's result.
  static void OnReplyReady(bool ok, AdNetworkClient* owner);

  // Every "?" becomes "-" and the extension becomes "gif".
  static void NormaliseImageName(std::string& name);
  // The text after the last '/' or '\': false when there is no separator,
  // or it is empty, "." or "..", or holds control bytes.
  static bool ImageFileName(const std::string& name, std::string& fileName);

  AdCacheManager* Cache() { return cache_; }
  const std::string& AdServer() const { return adServer_; }
  int AdServerPort() const { return adServerPort_; }

 protected:
  // Writes the whole request text; false when it cannot be built.
  virtual bool BuildRequest(const std::string& path, const std::string& host, const std::string& cookie,
                            std::string& text) = 0;
  // Sees every 200 reply before it is handled.
  virtual void CaptureCookie(const std::string& reply) { (void)reply; }

  bool Request(const std::string& path, const std::string& host, int port, const std::string& cookie,
               int timeoutMs);
  // One exchange into reply_: true when a reply arrived.
  bool Exchange(const std::string& host, int port, const std::string& text, int timeoutMs);
  bool ParseReply();
  bool HandleRedirect();
  bool HandlePage();
  bool StoreImage(const std::string& name, std::string_view body);
  bool OpenLink(const std::string& link, int showCommand);
  // The value of the header keyword (any case) on its line; false when the
  // header or its line end is missing.
  bool HeaderValue(const char* keyword, std::string& value) const;
  // The source of the reply's first image; false without one.
  bool ImageSource(std::string& source, size_t& end) const;
  // Which of 200, 301/302 the reply's first line holds; false without a LF.
  bool StatusOf(bool& ok, bool& redirect) const;
  void ResetFetch();

  NetCommInterface* net_;
  platform::Event* stopEvent_;
  AdCacheManager* cache_ = nullptr;
  platform::CriticalSection lock_;
  bool ready_ = false;
  std::string link_;
  std::string imageFile_;
  std::string altText_;
  std::string product_;
  std::string adServer_;
  int adServerPort_ = 0;
  std::string adTag_;

  // The request state of the current fetch or click.
  std::string reply_;
  bool replyOk_ = false;
  platform::Event doneEvent_{false, false};
  std::string cookie_;
  std::string imageName_;
  int followUps_ = 0;

 private:
  // Follows url (a redirect's location or a page's image): a cached image
  // ends the fetch, anything else is requested.
  bool FollowURL(const std::string& url);
};
