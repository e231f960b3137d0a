// An emulated ad network server on 127.0.0.1. It reads each raw request up
// to its terminating zero byte (what the ad client sends), parses it with
// its own small reader, records it and answers by target: an ad page (link,
// image and alternative text), a redirect, an image, a click reply, or any
// raw reply; it can also stay silent or close without sending anything.
// Routes can set a cookie. Unknown targets get 404. One request per
// connection; the server closes after its reply.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/tcp_peer.h"

namespace adpeer {

struct AdRequest {
  std::string raw;  // every byte before the terminating zero
  std::chrono::steady_clock::time_point arrived;  // when its connection was taken up
  bool terminated = false;  // the zero byte arrived
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;

  std::string Header(const std::string& name) const;  // any case; empty when none
  bool HasHeader(const std::string& name) const;
};

// "HTTP/1.1 <status> <reason>", the headers, an empty line and the body,
// every line ended by CR LF.
std::string HttpText(int status, const std::string& reason, const std::vector<std::string>& headers,
                     const std::string& body);
// The same with the body in the chunked coding, chunkSize bytes a chunk.
std::string ChunkedHttpText(int status, const std::string& reason, std::vector<std::string> headers,
                            const std::string& body, size_t chunkSize);
// An ad page in the form the ad client reads; quote is the alternative
// text's quotation mark, and an empty alt leaves it out.
std::string AdPage(const std::string& link, const std::string& imageSource, const std::string& alt,
                   char quote = '"');

class AdServer {
 public:
  AdServer();
  AdServer(const AdServer&) = delete;
  AdServer& operator=(const AdServer&) = delete;

  uint16_t Port() const { return peer_.Port(); }
  std::string Host() const { return "127.0.0.1"; }
  // "http://127.0.0.1:<port>" + target.
  std::string Url(const std::string& target) const;

  // These exact bytes answer every request for target.
  void On(const std::string& target, const std::string& rawReply);
  // One reply per request in turn; the last one repeats.
  void OnEach(const std::string& target, const std::vector<std::string>& rawReplies);
  void OnPage(const std::string& target, const std::string& link, const std::string& imageSource,
              const std::string& alt, const std::string& cookie = std::string());
  void OnRedirect(const std::string& target, const std::string& location, int status = 302,
                  const std::string& cookie = std::string());
  void OnImage(const std::string& target, const std::string& bytes, const std::string& type = "image/gif");
  // Reads the request, then neither answers nor closes until the client
  // closes (or a generous time has passed).
  void Silent(const std::string& target);
  // Reads the request and closes without a byte of reply.
  void CloseWithoutData(const std::string& target);

  std::vector<AdRequest> Requests();
  size_t RequestCount();
  bool WaitForRequests(size_t count, int timeoutMs = peers::kPeerTimeoutMs);
  // Requests for one target.
  size_t CountFor(const std::string& target);
  // The most requests for target that arrived within windowMs of the
  // earliest of them, whichever window is taken.
  size_t MostWithin(const std::string& target, int64_t windowMs);

 private:
  struct Route {
    std::vector<std::string> replies;
    size_t next = 0;
    bool silent = false;
    bool closeEmpty = false;
  };
  void Serve(peers::PeerConnection& connection);

  std::mutex lock_;
  std::condition_variable arrived_;
  std::map<std::string, Route> routes_;
  std::vector<AdRequest> requests_;
  peers::TcpPeer peer_;  // last: its threads stop before the routes go
};

}  // namespace adpeer
