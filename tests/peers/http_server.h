// A scriptable HTTP/1.1 server on 127.0.0.1 for tests. It reads each
// request with its own small reader, records it, and answers as scripted:
// per target a reply (or a list of replies used in turn), a resource with
// real Range / If-Range handling, or a redirect to another target of its
// own. Every connection gets its own thread, so several clients can be
// served side by side. One request per connection; the server closes after
// the reply ("Connection: close").
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httppeer {

struct HttpRequest {
  std::string raw;  // every byte received, up to and including the empty line
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent

  // The value of the first header of that name (any case); empty when none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct HttpReply {
  int status = 200;
  std::string reason = "OK";
  // When not empty, sent instead of "HTTP/1.1 <status> <reason>".
  std::string statusLine;
  std::vector<std::string> headers;  // "Name: value", in order
  std::string body;
  // Adds "Content-Length: <body size>" after the headers; without it the
  // body ends when the server closes.
  bool contentLength = true;
  // When not 0: "Transfer-Encoding: chunked" instead of Content-Length, and
  // the body in chunks of this many bytes, then the last chunk.
  size_t chunkSize = 0;
  bool lfOnly = false;  // end status and header lines with LF instead of CR LF
  int delayMs = 0;      // before anything is sent
  // After the headers, wait for the client to close instead of sending the
  // body (shows that a client did not read a body).
  bool holdBeforeBody = false;
  // Send only this many bytes of the whole reply, then close.
  long closeAfter = -1;
  // When not empty, these exact bytes are the reply.
  std::string raw;
  // After the status line, header lines of 1,000 bytes as fast as the
  // client reads them, never the empty line, until it closes.
  bool endlessHead = false;
  // After the status line and headers (no Content-Length), body bytes as
  // fast as the client reads them, until it closes.
  bool endlessBody = false;
  // When set, called (outside the server's lock) once the first gateAt
  // bytes of the reply are sent, before the rest: a test holds the reply
  // there until it lets it go.
  std::function<void()> gate;
  size_t gateAt = 0;

  std::string Render() const;
};

HttpReply Reply(int status, const std::string& body = std::string());

// Holds replies part-way until it is opened, at the latest when it goes:
// a server's thread still holding one when a test ends can then finish.
class ReplyHold {
 public:
  ReplyHold();
  ~ReplyHold() { Open(); }
  ReplyHold(const ReplyHold&) = delete;
  ReplyHold& operator=(const ReplyHold&) = delete;

  // reply waits after its first `at` bytes until Open (a minute at most).
  void Hold(HttpReply& reply, size_t at) const;
  void Open();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  std::shared_ptr<State> state_;
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool Ok() const { return listener_ >= 0; }
  uint16_t Port() const { return port_; }
  // "127.0.0.1:<port>", the host text a client is given.
  std::string Host() const;
  // "http://127.0.0.1:<port>" + target.
  std::string Url(const std::string& target) const;

  // Every request for target gets this reply. Targets without a script get
  // 404.
  void On(const std::string& target, const HttpReply& reply);
  // One reply per request in turn; the last one repeats.
  void OnEach(const std::string& target, const std::vector<HttpReply>& replies);
  // A resource as a real server keeps it: 200 with the whole body, or for
  // "Range: bytes=N-" (with no If-Range, or one equal to lastModified) 206
  // with the tail or 416 when N is at or past the end. Last-Modified is
  // sent when lastModified is not empty.
  void Serve(const std::string& target, const std::string& body, const std::string& lastModified);
  // A 301 or 302 to another target of this server.
  void Redirect(const std::string& from, const std::string& to, int status = 302);
  // Decides every reply itself; scripts are then ignored.
  void SetHandler(std::function<HttpReply(const HttpRequest&)> handler);

  std::vector<HttpRequest> Requests();
  size_t RequestCount();
  bool WaitForRequests(size_t count, int timeoutMs);
  // Held replies whose client closed the connection.
  int HoldsClosedByClient() const { return holdsClosedByClient_.load(); }
  // Bytes of endless replies sent so far.
  uint64_t StreamedBytes() const { return streamedBytes_.load(); }

 private:
  struct Script {
    std::vector<HttpReply> replies;
    size_t next = 0;
    bool resource = false;
    std::string body;
    std::string lastModified;
  };

  void AcceptLoop();
  void HandleConnection(int fd);
  HttpReply Answer(const HttpRequest& request);
  bool SendAll(int fd, const char* data, size_t length);
  void HoldUntilClosed(int fd);
  void StreamUntilClosed(int fd, const std::string& block);

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> holdsClosedByClient_{0};
  std::atomic<uint64_t> streamedBytes_{0};
  std::thread acceptor_;

  std::mutex mutex_;
  std::condition_variable requestArrived_;
  std::vector<std::thread> connections_;
  std::vector<HttpRequest> requests_;
  std::map<std::string, Script> scripts_;
  std::function<HttpReply(const HttpRequest&)> handler_;
};

}  // namespace httppeer
