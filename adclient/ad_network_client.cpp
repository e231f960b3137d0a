/*
 * Runs one ad fetch as a chain of raw HTTP exchanges. Fetch asks for the ad tag on the configured
 * server. Request builds the text through the subclass's BuildRequest, and Exchange sends it and
 * blocks until the completion or the stop event. ParseReply then passes the reply on to a
 * redirect, an ad page or an image body. Redirects and page images come back through FollowURL,
 * which either finds the image in the cache or makes the next Request, so one fetch nests requests
 * up to the follow-up limit. A RequestContext carries each reply to OnRequestDone, which copies it
 * into reply_ and signals doneEvent_. ready_ becomes true only once an image file is known.
 */
#include "adclient/ad_network_client.h"

#include <cstdlib>
#include <mutex>

#include "adclient/ad_config.h"
#include "adclient/browser_launch.h"
#include "adclient/text_util.h"
#include "platform/control_bytes.h"

using QAVAPI::SmartPtr;
using Guard = std::lock_guard<platform::CriticalSection>;

namespace {

using K = AdReplyKeywords;
// These are offsets past a found keyword. SplitURL takes the host right after the scheme's
// characters, and both alt keywords have the same length, so one value serves both.
const size_t kWebSchemeLength = std::char_traits<char>::length(K::kWebScheme);
const size_t kAltKeywordLength = std::char_traits<char>::length(K::kAltDouble);

// The text between from and the first quote at or after searchFrom; false
// when there is none.
bool QuotedValue(const std::string& text, size_t from, size_t searchFrom, char quote, std::string& value) {
  // Callers pass from+1 as searchFrom, so the character right after the opening quote is never
  // taken as the closing one.
  size_t end = text.find(quote, searchFrom);
  if (end == std::string::npos) return false;
  value = text.substr(from, end - from);
  return true;
}

}  // namespace

RequestContext::RequestContext(AdNetworkClient* owner, std::string* target) : owner_(owner), target_(target) {
  // One reference is for the requester and one for the completion, and each side releases only its
  // own.
  AddRef();
  AddRef();
}

void RequestContext::Deactivate() {
  // This takes the same lock as the completion, so once it returns, a completion already under way
  // has finished and a later one touches neither reply_ nor the owner.
  Guard guard(lock_);
  active_ = false;
}

void OnRequestDone(bool ok, void* user) {
  auto* context = static_cast<RequestContext*>(user);
  {
    // The lock is held through the copy and OnReplyReady, which is what lets Deactivate wait out a
    // running completion.
    Guard guard(context->lock_);
    if (context->active_) {
      // On success the reply bytes replace reply_, and a zero-length reply leaves it empty. On
      // failure reply_ is left alone, since Exchange then returns false and nothing parses it.
      if (ok && context->target_) {
        if (context->replyData && context->replyLength > 0)
          context->target_->assign(context->replyData, static_cast<size_t>(context->replyLength));
        else
          context->target_->clear();
      } else {
        context->replyData = nullptr;
        context->replyLength = 0;
      }
      AdNetworkClient::OnReplyReady(ok, context->owner_);
    }
  }
  // This releases the completion's own reference, whether or not the requester still listens.
  context->Release();
}

bool IsPlainURL(const std::string& url) {
  for (unsigned char c : url) {
    // Blanks, control bytes and anything outside 7-bit ASCII are rejected, e.g. a space or a CR;
    // an empty text passes.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

bool SplitURL(const std::string& url, std::string& host, std::string& path, int& port) {
  host.clear();
  path.clear();
  std::string u = url;
  BackslashesToSlashes(u);
  // A bare path keeps the caller's text, backslashes included, and leaves port as it was;
  // FollowURL then takes the host and port from the ad server.
  if (!u.empty() && u[0] == '/') {
    path = url;
    return true;
  }
  if (FindNoCase(u, K::kWebScheme) < 0) return false;
  size_t s1 = u.find('/');
  size_t s2 = s1 == std::string::npos ? s1 : u.find('/', s1 + 1);
  size_t s3 = s2 == std::string::npos ? s2 : u.find('/', s2 + 1);
  if (s3 == std::string::npos || s3 < kWebSchemeLength) return false;
  host = url.substr(kWebSchemeLength, s3 - kWebSchemeLength);
  size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    // A port that is not a number gives 0, which Exchange later refuses as outside 1 to 65535.
    port = std::atoi(host.c_str() + colon + 1);
    host.resize(colon);
  } else {
    port = 80;
  }
  path = url.substr(s3);
  return true;
}

AdNetworkClient::AdNetworkClient(NetCommInterface* net, const std::string& cacheFolder, const std::string& product,
                                 platform::Event* stopEvent)
    : net_(net), stopEvent_(stopEvent), product_(product) {
  // Without either one, the client keeps empty settings and no cache, so Exchange and StoreImage
  // refuse every call.
  if (!net || !stopEvent) return;
  int usage = 0, existence = 0, maxFiles = 0;
  AdConfigGetLimit(AdConfigKeys::kFileUsageLifespan, 86400, AdLimitKind::kZeroIsNone, usage);
  AdConfigGetLimit(AdConfigKeys::kFileExistenceLifespan, 604800, AdLimitKind::kUnsigned, existence);
  AdConfigGetLimit(AdConfigKeys::kMaxFilesInCache, 100, AdLimitKind::kZeroIsNoneLow16, maxFiles);
  AdConfigGetString(AdConfigKeys::kAdServer, AdConfigKeys::kEmpty, adServer_);
  AdConfigGetInt(AdConfigKeys::kAdServerPort, 80, adServerPort_);
  AdConfigGetString(AdConfigKeys::kAdTag, AdConfigKeys::kEmpty, adTag_);
  // Made once its owner stopped, it starts no cache thread: a stop never
  // waits for a thread started after it.
  if (!stopEvent->Wait(0)) {
    cache_ = new AdCacheManager(cacheFolder, usage, static_cast<unsigned>(existence), maxFiles);
  }
}

AdNetworkClient::~AdNetworkClient() { delete cache_; }

void AdNetworkClient::ResetFetch() {
  // These are cleared before each fetch: the image name comes only from this fetch's redirects or
  // pages, the follow-up count restarts at 0, and the first request goes out with an empty cookie.
  imageName_.clear();
  cookie_.clear();
  followUps_ = 0;
}

bool AdNetworkClient::Fetch() {
  {
    Guard guard(lock_);
    // ready_ is cleared first, so a fetch that ends before any image is known never reports the
    // previous ad as ready.
    ready_ = false;
  }
  ResetFetch();
  // The ad tag is the path of the first request, and Fetch returns the result of the whole chain
  // it starts.
  return Request(adTag_, adServer_, adServerPort_, cookie_, kExchangeTimeoutMs);
}

bool AdNetworkClient::IsReady() {
  Guard guard(lock_);
  return ready_;
}

SmartPtr<AdRecord> AdNetworkClient::GetCurrentAd() {
  Guard guard(lock_);
  // A fresh record is built under lock_, so the one handed to the manager does not change when a
  // later fetch rewrites these fields.
  return new AdRecord(link_, imageFile_, altText_);
}

bool AdNetworkClient::Click(SmartPtr<AdRecord> record, int showCommand) {
  if (!record) return false;
  return OpenLink(record->link, showCommand);
}

bool AdNetworkClient::OpenLink(const std::string& link, int showCommand) {
  if (link.empty()) return false;
  OpenURLInBrowser(link.c_str(), showCommand);
  return true;
}

void AdNetworkClient::OnReplyReady(bool ok, AdNetworkClient* owner) {
  // This runs inside OnRequestDone under the context's lock, and the result is stored before
  // doneEvent_ wakes Exchange.
  owner->replyOk_ = ok;
  owner->doneEvent_.Set();
}

bool AdNetworkClient::Request(const std::string& path, const std::string& host, int port, const std::string& cookie,
                              int timeoutMs) {
  // Each redirect or page nests one more exchange: a server that keeps
  // sending them must not make the chain endless.
  if (followUps_ > kMaxFollowUps) return false;
  // The count goes up before the exchange. Fetch resets it to 0, and calls pass while it is 0 to
  // 6, so one fetch makes at most 7 requests: the ad tag plus 6 follow-ups.
  ++followUps_;
  std::string text;
  // Both texts are checked here as well, since Fetch enters Request directly with the configured
  // tag and server.
  if (!IsPlainURL(path) || !IsPlainURL(host) || !BuildRequest(path, host, cookie, text)) return false;
  if (!Exchange(host, port, text, timeoutMs)) return false;
  return ParseReply();
}

bool AdNetworkClient::Exchange(const std::string& host, int port, const std::string& text, int timeoutMs) {
  // The range check comes before the cast to unsigned short, where 65536 would wrap to 0.
  if (!net_ || !stopEvent_ || port <= 0 || port > 0xFFFF) return false;
  replyOk_ = false;
  // doneEvent_ is reset before sending, so a signal left over from an earlier exchange cannot end
  // this wait at once.
  doneEvent_.Reset();
  auto* context = new RequestContext(this, &reply_);
  if (!net_->SendRequest(host.c_str(), static_cast<unsigned short>(port), text.c_str(), timeoutMs,
                         &context->replyData, &context->replyLength, OnRequestDone, context)) {
    // The send failed, so no completion will come, and both references are dropped here.
    context->Release();
    context->Release();
    return false;
  }
  platform::Event* events[] = {stopEvent_, &doneEvent_};
  // A stop ends the wait just as a completion does. Either way the context is deactivated before
  // this side's reference goes.
  platform::Event::WaitAny(events, 2, platform::kInfinite);
  context->Deactivate();
  context->Release();
  // After a stop this is false unless the completion had already reported success.
  return replyOk_;
}

bool AdNetworkClient::StatusOf(bool& ok, bool& redirect) const {
  // Only the first line counts: "HTTP/1.1 302 Found" sets redirect, and a code that appears only
  // in a later header is not seen.
  size_t lineEnd = reply_.find('\n');
  if (lineEnd == std::string::npos) return false;
  std::string first = reply_.substr(0, lineEnd);
  ok = first.find("200") != std::string::npos;
  redirect = first.find("301") != std::string::npos || first.find("302") != std::string::npos;
  return true;
}

bool AdNetworkClient::HeaderValue(const char* keyword, std::string& value) const {
  long at = FindNoCase(reply_, keyword);
  if (at < 0) return false;
  size_t valueAt = static_cast<size_t>(at) + std::char_traits<char>::length(keyword);
  size_t lineFeed = reply_.find('\n', valueAt);
  if (lineFeed == std::string::npos) return false;
  value = LineValue(reply_, valueAt, lineFeed);
  return true;
}

bool AdNetworkClient::ParseReply() {
  bool ok = false, redirect = false;
  if (!StatusOf(ok, redirect)) return false;
  // A redirect is handled before the 200 test, so its headers never reach CaptureCookie.
  if (redirect) return HandleRedirect();
  if (!ok) return false;
  // The subclass sees the reply before the content type decides between a page and an image.
  CaptureCookie(reply_);
  std::string type;
  if (!HeaderValue(K::kTypeHeader, type)) return false;
  // An HTML page names the click link and the image. Any other type is taken as the image itself,
  // with the body starting after the header end.
  if (ToLower(type) == K::kPageType) return HandlePage();
  long bodyAt = FindHeaderEnd(reply_);
  if (bodyAt < 0) return false;
  // imageName_ is the path FollowURL last requested. It is normalised here the same way FollowURL
  // normalised the name it looked up in the cache.
  NormaliseImageName(imageName_);
  return StoreImage(imageName_, std::string_view(reply_).substr(static_cast<size_t>(bodyAt)));
}

bool AdNetworkClient::HandleRedirect() {
  std::string url;
  if (!HeaderValue(K::kLocationHeader, url)) return false;
  return FollowURL(url);
}

bool AdNetworkClient::ImageSource(std::string& source, size_t& end) const {
  long i = FindNoCase(reply_, K::kImage);
  if (i < 0) return false;
  size_t sourceAt = static_cast<size_t>(i) + std::char_traits<char>::length(K::kImage);
  if (!QuotedValue(reply_, sourceAt, sourceAt + 1, '"', source)) return false;
  // end is the position of the closing quote, and HandlePage searches for the alt text after it.
  end = sourceAt + source.size();
  return true;
}

bool AdNetworkClient::HandlePage() {
  long h = FindNoCase(reply_, K::kLink);
  if (h < 0) return false;
  std::string link;
  size_t linkAt = static_cast<size_t>(h) + std::char_traits<char>::length(K::kLink);
  if (!QuotedValue(reply_, linkAt, linkAt + 1, '"', link)) return false;
  std::string source;
  size_t sourceEnd = 0;
  if (!ImageSource(source, sourceEnd)) return false;

  std::string alt;
  bool haveAlt = false;
  // Alt text is looked for only after the image source, double-quoted first, then single-quoted.
  // Without either, the previous altText_ stays.
  long a = FindNoCase(reply_, K::kAltDouble, sourceEnd + 1);
  if (a >= 0) {
    size_t altAt = static_cast<size_t>(a) + kAltKeywordLength;
    haveAlt = QuotedValue(reply_, altAt, altAt + 1, '"', alt);
  } else if ((a = FindNoCase(reply_, K::kAltSingle, sourceEnd + 1)) >= 0) {
    size_t altAt = static_cast<size_t>(a) + kAltKeywordLength;
    haveAlt = QuotedValue(reply_, altAt, altAt + 1, '\'', alt);
  }
  if (!link.empty() && (link[0] == '/' || link[0] == '\\')) {
    // A link on the ad server itself, which may not listen on port 80.
    std::string server = adServer_;
    if (adServerPort_ != 80) server += ":" + std::to_string(adServerPort_);
    link = K::kWebScheme + server + link;
  }
  {
    // link_ and altText_ are set before the image is fetched, so GetCurrentAd pairs them with
    // whatever image this chain ends on.
    Guard guard(lock_);
    if (haveAlt) altText_ = alt;
    link_ = link;
  }
  return FollowURL(source);
}

bool AdNetworkClient::FollowURL(const std::string& url) {
  // Refused before anything is built from it: a blank or line end would
  // end the request line or start a header of its own.
  if (!IsPlainURL(url)) return false;
  std::string host, path;
  int port = 0;
  if (!SplitURL(url, host, path, port)) return false;
  // A bare path refers to the ad server, on its configured port.
  if (host.empty()) {
    host = adServer_;
    port = adServerPort_;
  }
  // The raw path is kept for ParseReply, which stores the image under it.
  imageName_ = path;
  std::string name = path;
  NormaliseImageName(name);
  std::string file;
  // A cached image ends the chain without another request.
  if (cache_ && cache_->Lookup(name, file)) {
    Guard guard(lock_);
    imageFile_ = file;
    ready_ = true;
    return true;
  }
  return Request(path, host, port, cookie_, kExchangeTimeoutMs);
}

void AdNetworkClient::NormaliseImageName(std::string& name) {
  // For example, "/ads/b.jpg?x=1" becomes "/ads/b.jpg-x=1", and its last dot then turns it into
  // "/ads/b.gif"; "/ads/banner" becomes "/ads/banner.gif".
  QuestionMarksToDashes(name);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    name += ".gif";
  } else if (name.compare(dot + 1, std::string::npos, "gif") != 0) {
    name.replace(dot + 1, std::string::npos, "gif");
  }
}

bool AdNetworkClient::ImageFileName(const std::string& name, std::string& fileName) {
  size_t separator = name.find_last_of("/\\");
  // Without a separator there is no file name to take. An image sent straight back for the ad tag
  // has the empty name, which normalises to ".gif" and is refused here.
  if (separator == std::string::npos) return false;
  std::string candidate = name.substr(separator + 1);
  // These names are refused so the file can never be unnamed, the folder itself or its parent.
  if (candidate.empty() || candidate == "." || candidate == ".." || platform::HasControlBytes(candidate)) return false;
  fileName = candidate;
  return true;
}

bool AdNetworkClient::StoreImage(const std::string& name, std::string_view body) {
  std::string fileName;
  if (!cache_ || name.empty() || !ImageFileName(name, fileName)) return false;
  // The name holds no separator, so the file lands in the cache folder
  // whatever the server named.
  std::string cached;
  // The path handed out is the one Lookup gives for the full name after storing, not one built
  // here.
  if (!cache_->Store(fileName, body) || !cache_->Lookup(name, cached)) return false;
  Guard guard(lock_);
  imageFile_ = cached;
  ready_ = true;
  return true;
}
