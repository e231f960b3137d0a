/*
 * Emulates an HTTP ad server for the tests. Each connection is read up to a NUL byte, a failed
 * read or 64 KiB, then parsed into an AdRequest, logged with its arrival time, and answered from
 * the route for its exact target; a target without a route gets an empty 404. A route holds a
 * series of raw replies whose last one repeats, stays silent until the peer closes, or closes
 * without sending. The On helpers build the reply text. Routes and the request log share one
 * mutex, and arrived_ wakes WaitForRequests each time a request is logged.
 */
#include "tests/peers/ad_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace adpeer {
namespace {

constexpr size_t kMaxRequest = 64 * 1024;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Parses only up to the first empty line; anything after it is left in raw alone. The request line
// is split at its first two spaces: "GET /ad HTTP/1.0" gives method GET, target /ad and version
// HTTP/1.0. With one space, the version stays empty. Only header lines containing ": " are kept.
AdRequest ParseRequest(const std::string& raw, bool terminated) {
  AdRequest request;
  request.raw = raw;
  request.terminated = terminated;
  size_t pos = 0;
  bool first = true;
  while (pos < raw.size()) {
    size_t eol = raw.find("\r\n", pos);
    // A last line without CRLF is still parsed; pos then passes the end of raw, which ends the
    // loop.
    if (eol == std::string::npos) eol = raw.size();
    std::string line = raw.substr(pos, eol - pos);
    pos = eol + 2;
    if (line.empty()) break;
    if (first) {
      first = false;
      size_t a = line.find(' ');
      size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
      request.method = line.substr(0, a);
      // b - a - 1 is the target's length between the two spaces; with no second space, npos takes
      // the rest of the line.
      if (a != std::string::npos) request.target = line.substr(a + 1, b == std::string::npos ? b : b - a - 1);
      if (b != std::string::npos) request.version = line.substr(b + 1);
      continue;
    }
    size_t colon = line.find(": ");
    if (colon != std::string::npos) request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return request;
}

}  // namespace

// Compares names without regard to case, and the first header of that name wins. An absent header
// gives the same empty string as an empty value, so HasHeader is the way to tell them apart.
std::string AdRequest::Header(const std::string& name) const {
  for (const auto& header : headers) {
    if (Lower(header.first) == Lower(name)) return header.second;
  }
  return std::string();
}

bool AdRequest::HasHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (Lower(header.first) == Lower(name)) return true;
  }
  return false;
}

std::string HttpText(int status, const std::string& reason, const std::vector<std::string>& headers,
                     const std::string& body) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const std::string& header : headers) text += header + "\r\n";
  return text + "\r\n" + body;
}

// Splits the body into chunkSize pieces with hex sizes and a final zero chunk: 10 bytes at
// chunkSize 4 gives chunks of 4, 4 and 2. The headers are taken by value so that Transfer-Encoding
// can be appended; no Content-Length is added.
std::string ChunkedHttpText(int status, const std::string& reason, std::vector<std::string> headers,
                            const std::string& body, size_t chunkSize) {
  char size[32];
  std::string chunks;
  for (size_t at = 0; at < body.size(); at += chunkSize) {
    const std::string chunk = body.substr(at, chunkSize);
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    chunks += size + chunk + "\r\n";
  }
  headers.push_back("Transfer-Encoding: chunked");
  return HttpText(status, reason, headers, chunks + "0\r\n\r\n");
}

std::string AdPage(const std::string& link, const std::string& imageSource, const std::string& alt, char quote) {
  std::string page = "<html><body><a href=\"" + link + "\"><img src=\"" + imageSource + "\"";
  // The alt attribute appears only when alt is non-empty, wrapped in the given quote character.
  if (!alt.empty()) page += std::string(" alt=") + quote + alt + quote;
  return page + " width=468 height=60></a></body></html>\r\n";
}

AdServer::AdServer() : peer_([this](peers::PeerConnection& connection) { Serve(connection); }) {}

std::string AdServer::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + target;
}

void AdServer::On(const std::string& target, const std::string& rawReply) { OnEach(target, {rawReply}); }

// Replaces the whole route, which also resets next and clears the silent and closeEmpty flags.
void AdServer::OnEach(const std::string& target, const std::vector<std::string>& rawReplies) {
  std::lock_guard<std::mutex> hold(lock_);
  Route& route = routes_[target];
  route = Route();
  route.replies = rawReplies;
}

void AdServer::OnPage(const std::string& target, const std::string& link, const std::string& imageSource,
                      const std::string& alt, const std::string& cookie) {
  std::vector<std::string> headers = {"Content-Type: text/html"};
  if (!cookie.empty()) headers.push_back("Set-Cookie: " + cookie);
  On(target, HttpText(200, "OK", headers, AdPage(link, imageSource, alt)));
}

void AdServer::OnRedirect(const std::string& target, const std::string& location, int status,
                          const std::string& cookie) {
  std::vector<std::string> headers = {"Location: " + location};
  if (!cookie.empty()) headers.push_back("Set-Cookie: " + cookie);
  On(target, HttpText(status, status == 301 ? "Moved Permanently" : "Found", headers, ""));
}

void AdServer::OnImage(const std::string& target, const std::string& bytes, const std::string& type) {
  On(target, HttpText(200, "OK", {"Content-Type: " + type, "Content-Length: " + std::to_string(bytes.size())},
                      bytes));
}

// Also drops any replies registered earlier for this target.
void AdServer::Silent(const std::string& target) {
  std::lock_guard<std::mutex> hold(lock_);
  routes_[target] = Route();
  routes_[target].silent = true;
}

void AdServer::CloseWithoutData(const std::string& target) {
  std::lock_guard<std::mutex> hold(lock_);
  routes_[target] = Route();
  routes_[target].closeEmpty = true;
}

void AdServer::Serve(peers::PeerConnection& connection) {
  // The arrival time is taken when the connection is served, before the request is read.
  const auto arrived = std::chrono::steady_clock::now();
  std::string raw;
  bool terminated = false;
  // Reads one byte at a time so that reading stops at the NUL; the NUL itself is not kept in raw.
  while (raw.size() < kMaxRequest) {
    std::string byte;
    if (!connection.ReadExact(1, &byte)) break;
    if (byte[0] == '\0') {
      terminated = true;
      break;
    }
    raw += byte;
  }
  AdRequest request = ParseRequest(raw, terminated);
  request.arrived = arrived;
  std::string reply = HttpText(404, "Not Found", {"Content-Type: text/html", "Content-Length: 0"}, "");
  bool silent = false, closeEmpty = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back(request);
    auto route = routes_.find(request.target);
    if (route != routes_.end()) {
      Route& r = route->second;
      silent = r.silent;
      closeEmpty = r.closeEmpty;
      if (!r.replies.empty()) {
        reply = r.replies[r.next];
        // next stops at the last reply, so every later request gets that reply again.
        if (r.next + 1 < r.replies.size()) ++r.next;
      }
    }
  }
  // Notified after the lock is released; waiters recheck the count themselves.
  arrived_.notify_all();
  if (silent) {
    // A silent route never replies and keeps reading until the peer closes.
    connection.ReadToClose(nullptr);
    return;
  }
  // A closeEmpty route closes without sending anything.
  if (!closeEmpty) connection.Send(reply);
  connection.Close();
}

std::vector<AdRequest> AdServer::Requests() {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

size_t AdServer::RequestCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_.size();
}

size_t AdServer::CountFor(const std::string& target) {
  std::lock_guard<std::mutex> hold(lock_);
  size_t count = 0;
  for (const AdRequest& request : requests_) count += request.target == target ? 1 : 0;
  return count;
}

// Gives the largest number of this target's requests whose arrivals lie within windowMs of the
// earliest among them. For arrivals at 0, 40, 90 and 200 ms with a 100 ms window, the window
// starting at 0 holds three, so the result is 3.
size_t AdServer::MostWithin(const std::string& target, int64_t windowMs) {
  std::vector<std::chrono::steady_clock::time_point> times;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const AdRequest& request : requests_) {
      if (request.target == target) times.push_back(request.arrived);
    }
  }
  // Connections are served on threads of their own: arrivals may be
  // recorded out of order.
  std::sort(times.begin(), times.end());
  const auto window = std::chrono::milliseconds(windowMs);
  size_t most = 0;
  for (size_t first = 0, last = 0; first < times.size(); ++first) {
    while (last < times.size() && times[last] - times[first] <= window) ++last;
    most = std::max(most, last - first);
  }
  return most;
}

bool AdServer::WaitForRequests(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> hold(lock_);
  // The predicate covers spurious wakeups. It gives false when count requests have not arrived
  // within timeoutMs.
  return arrived_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

}  // namespace adpeer
