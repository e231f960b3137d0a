/*
 * Builds the raw HTTP requests of the two providers and gives one of them cookie handling and a
 * click that goes through the ad server. AdRequestText::Build writes one GET with its headers.
 * Kestrel sends HTTP/1.1 with a fixed cookie, while Marlin sends HTTP/1.0 with a From line and the
 * cookie taken from its last 200 reply. A Marlin ad keeps the cookie it was fetched with. Its
 * click sends that cookie in a request to the ad's link and opens what the reply points to, or
 * else the link itself.
 */
#include "adclient/ad_network_providers.h"

#include <mutex>

#include "adclient/text_util.h"
#include "platform/control_bytes.h"

using QAVAPI::SmartPtr;

namespace {

using K = AdReplyKeywords;
constexpr char kKestrelCookie[] = "OPT_OUT";

bool FitsLine(const std::string& text) { return !platform::HasControlBytes(text); }

}  // namespace

bool AdRequestText::Build(const std::string& version, const std::string& path, const std::string& host,
                          const std::string& product, const char* contact, const std::string& cookie,
                          std::string& text) {
  // Each of these texts ends up inside a single request line or header, so any control byte, such
  // as a CR or LF, refuses the whole request.
  if (!FitsLine(path) || !FitsLine(host) || !FitsLine(product) || !FitsLine(cookie)) return false;
  text = "GET " + path + " HTTP/" + version + "\r\n";
  text += "Host: " + host + "\r\n";
  if (contact) text += std::string("From: ") + contact + "\r\n";
  text += "Accept: */*\r\n";
  text += "User-Agent: QAVBannerkit - " + product + "\r\n";
  if (!cookie.empty()) text += "Cookie: " + cookie + "\r\n";
  text += "Connection: close\r\n\r\n";
  return true;
}

bool KestrelAdClient::BuildRequest(const std::string& path, const std::string& host, const std::string&,
                                   std::string& text) {
  // The cookie passed in is ignored: every Kestrel request carries the same fixed cookie.
  return AdRequestText::Build("1.1", path, host, product_, nullptr, kKestrelCookie, text);
}

bool MarlinAdClient::BuildRequest(const std::string& path, const std::string& host, const std::string& cookie,
                                  std::string& text) {
  return AdRequestText::Build("1.0", path, host, product_, AdRequestText::kContact, cookie, text);
}

void MarlinAdClient::CaptureCookie(const std::string& reply) {
  long at = FindNoCase(reply, K::kCookieHeader);
  if (at < 0) return;
  size_t valueAt = static_cast<size_t>(at) + std::char_traits<char>::length(K::kCookieHeader);
  size_t lineFeed = reply.find('\n', valueAt);
  // A header without a line end runs to the end of the reply.
  std::string value =
      lineFeed == std::string::npos ? reply.substr(valueAt) : LineValue(reply, valueAt, lineFeed);
  // Attributes after the first ';' are dropped, so "id=7; path=/" keeps "id=7".
  value = value.substr(0, value.find(';'));
  // It goes back into a header line of every request.
  if (FitsLine(value)) cookie_ = value;
}

SmartPtr<AdRecord> MarlinAdClient::GetCurrentAd() {
  std::lock_guard<platform::CriticalSection> guard(lock_);
  // The cookie is copied into the record, so a later click sends the one that was current when
  // this ad was fetched.
  return new CookieAdRecord(link_, imageFile_, altText_, cookie_);
}

bool MarlinAdClient::Click(SmartPtr<AdRecord> record, int showCommand) {
  if (!record || record->link.empty()) return false;
  const std::string& link = record->link;
  auto* withCookie = dynamic_cast<CookieAdRecord*>(record.get());
  std::string host, path, text;
  int port = 0;
  // A bare path is refused, because the click needs a full URL to know which host to ask.
  if (IsPlainURL(link) && SplitURL(link, host, path, port) && !host.empty() &&
      BuildRequest(path, host, withCookie ? withCookie->cookie : std::string(), text) &&
      Exchange(host, port, text, kExchangeTimeoutMs) && HandleClickReply(showCommand)) {
    return true;
  }
  // A click is never left unanswered: the ad's own link opens instead.
  OpenLink(link, showCommand);
  return false;
}

bool MarlinAdClient::HandleClickReply(int showCommand) {
  bool ok = false, redirect = false;
  if (!StatusOf(ok, redirect)) return false;
  // A redirect opens its Location, and a 200 HTML page opens its first image source. Anything else
  // returns false, and Click falls back to the ad's own link.
  if (redirect) return OpenClickLocation(showCommand);
  if (!ok) return false;
  std::string type;
  if (!HeaderValue(K::kTypeHeader, type) || ToLower(type) != K::kPageType) return false;
  return OpenClickImage(showCommand);
}

bool MarlinAdClient::OpenClickLocation(int showCommand) {
  std::string location;
  if (!HeaderValue(K::kLocationHeader, location)) return false;
  OpenLink(location, showCommand);
  return true;
}

bool MarlinAdClient::OpenClickImage(int showCommand) {
  std::string source;
  size_t end = 0;
  if (!ImageSource(source, end)) return false;
  OpenLink(source, showCommand);
  return true;
}
