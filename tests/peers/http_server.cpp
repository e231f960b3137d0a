/*
 * Runs a scripted HTTP server on loopback for tests, one thread per accepted connection. Each
 * connection reads only the request head, up to a blank line, and parses it into an HttpRequest.
 * It then records the request and picks a reply under mutex_: a custom handler, a fixed sequence
 * per target, or a served resource with open-ended Range support. HttpReply::Render turns the
 * reply into bytes, and HandleConnection applies the reply's delay, cut-off, gate, hold and
 * endless-stream options while sending. Every wait runs in 20 ms slices that check stopping_, so
 * the destructor can join all threads.
 */
#include "tests/peers/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace httppeer {
namespace {

constexpr size_t kMaxRequest = 64 * 1024;
constexpr int kSliceMs = 20;
constexpr int kHoldLimitMs = 60000;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return text.substr(begin, end - begin);
}

// Splits the head of a request into its lines (CR LF or LF) and fields.
HttpRequest ParseRequest(const std::string& raw) {
  HttpRequest request;
  request.raw = raw;
  size_t pos = 0;
  bool first = true;
  while (pos < raw.size()) {
    size_t eol = raw.find('\n', pos);
    if (eol == std::string::npos) eol = raw.size();
    std::string line = raw.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = eol + 1;
    if (line.empty()) break;
    if (first) {
      first = false;
      // The first line splits at its first two spaces: "GET /a HTTP/1.1" gives method GET, target
      // /a and version HTTP/1.1. With a single space the rest is the target and the version stays
      // empty.
      const size_t a = line.find(' ');
      const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
      request.method = line.substr(0, a);
      if (a != std::string::npos) request.target = line.substr(a + 1, b == std::string::npos ? b : b - a - 1);
      if (b != std::string::npos) request.version = line.substr(b + 1);
      continue;
    }
    const size_t colon = line.find(':');
    // Lines without a colon are skipped; repeated headers are all kept in order.
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
  return request;
}

// Prefers a CRLF blank line, then falls back to a bare LF one; returns the offset just past it, or
// npos.
size_t HeadEnd(const std::string& data) {
  const size_t crlf = data.find("\r\n\r\n");
  if (crlf != std::string::npos) return crlf + 4;
  const size_t lf = data.find("\n\n");
  return lf == std::string::npos ? std::string::npos : lf + 2;
}

}  // namespace

// Case-insensitive and first match wins. A missing header and an empty value both give "", which
// HasHeader tells apart.
std::string HttpRequest::Header(const std::string& name) const {
  const std::string wanted = Lower(name);
  for (const auto& header : headers) {
    if (Lower(header.first) == wanted) return header.second;
  }
  return std::string();
}

bool HttpRequest::HasHeader(const std::string& name) const {
  const std::string wanted = Lower(name);
  for (const auto& header : headers) {
    if (Lower(header.first) == wanted) return true;
  }
  return false;
}

std::string HttpReply::Render() const {
  // A raw reply is sent verbatim and ignores every other field.
  if (!raw.empty()) return raw;
  const char* eol = lfOnly ? "\n" : "\r\n";
  std::string text = statusLine.empty() ? "HTTP/1.1 " + std::to_string(status) + " " + reason : statusLine;
  text += eol;
  // endlessHead sends only the status line; HandleConnection then streams header lines without
  // end.
  if (endlessHead) return text;
  for (const auto& header : headers) text += header + eol;
  if (chunkSize > 0) {
    text += std::string("Transfer-Encoding: chunked") + eol + eol;
    if (holdBeforeBody) return text;
    char size[32];
    // Chunk lines always end in CRLF, even with lfOnly. Body "abcde" with chunkSize 2 gives 2/ab,
    // 2/cd, 1/e, then the 0 terminator.
    for (size_t at = 0; at < body.size(); at += chunkSize) {
      const std::string piece = body.substr(at, chunkSize);
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      text += size + piece + "\r\n";
    }
    return text + "0\r\n\r\n";
  }
  // No Content-Length for an endless body, so the client cannot know where it ends.
  if (contentLength && !endlessBody) text += "Content-Length: " + std::to_string(body.size()) + eol;
  text += eol;
  if (!holdBeforeBody) text += body;
  return text;
}

HttpReply Reply(int status, const std::string& body) {
  HttpReply reply;
  reply.status = status;
  // Any status other than 200 gets the reason "Status".
  reply.reason = status == 200 ? "OK" : "Status";
  reply.body = body;
  return reply;
}

ReplyHold::ReplyHold() : state_(std::make_shared<State>()) {}

void ReplyHold::Hold(HttpReply& reply, size_t at) const {
  reply.gateAt = at;
  // The state, not the holder: the reply may be sent after the holder went.
  reply.gate = [state = state_] {
    std::unique_lock<std::mutex> lock(state->mutex);
    // The gate gives up after one minute even if Open is never called, so a forgotten hold cannot
    // hang a connection thread forever.
    state->opened.wait_for(lock, std::chrono::minutes(1), [&state] { return state->open; });
  };
}

void ReplyHold::Open() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  // Set under the mutex so a gate that checks the flag and then waits cannot miss the notify;
  // gates reached after Open pass at once.
  state_->open = true;
  state_->opened.notify_all();
}

HttpServer::HttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On any setup failure listener_ stays -1, no acceptor thread starts and Port reports 0.
  if (listener_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpServer::~HttpServer() {
  stopping_ = true;
  // The acceptor is joined before connections_ is taken, so no thread is added after the swap.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    connections.swap(connections_);
  }
  // Joined outside mutex_, since connection threads lock it to record and answer.
  for (auto& thread : connections) thread.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string HttpServer::Host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string HttpServer::Url(const std::string& target) const { return "http://" + Host() + target; }

void HttpServer::On(const std::string& target, const HttpReply& reply) { OnEach(target, {reply}); }

void HttpServer::OnEach(const std::string& target, const std::vector<HttpReply>& replies) {
  std::lock_guard<std::mutex> guard(mutex_);
  Script script;
  script.replies = replies;
  // Replaces any earlier script for the target, which also restarts its sequence at the first
  // reply.
  scripts_[target] = script;
}

void HttpServer::Serve(const std::string& target, const std::string& body, const std::string& lastModified) {
  std::lock_guard<std::mutex> guard(mutex_);
  Script script;
  script.resource = true;
  script.body = body;
  script.lastModified = lastModified;
  scripts_[target] = script;
}

void HttpServer::Redirect(const std::string& from, const std::string& to, int status) {
  HttpReply reply = Reply(status);
  reply.reason = "Moved";
  // The Location is an absolute URL back to this server.
  reply.headers.push_back("Location: " + Url(to));
  On(from, reply);
}

// The handler overrides every script and runs with mutex_ held, so it must not call Requests,
// RequestCount or other locking methods of this server.
void HttpServer::SetHandler(std::function<HttpReply(const HttpRequest&)> handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  handler_ = std::move(handler);
}

std::vector<HttpRequest> HttpServer::Requests() {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

size_t HttpServer::RequestCount() {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_.size();
}

// Counts all requests since construction, not only new ones; false on timeout.
bool HttpServer::WaitForRequests(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return requestArrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return requests_.size() >= count; });
}

void HttpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd waiter{listener_, POLLIN, 0};
    if (::poll(&waiter, 1, kSliceMs) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> guard(mutex_);
    // Connection threads are kept until the destructor joins them; each closes its own socket when
    // HandleConnection returns.
    connections_.emplace_back([this, fd] {
      HandleConnection(fd);
      ::close(fd);
    });
  }
}

void HttpServer::HandleConnection(int fd) {
  std::string data;
  size_t headEnd = std::string::npos;
  // Reads in 1 KiB blocks until the head ends, the peer closes or stop is requested. Past 64 KiB
  // without a blank line the request is dropped unanswered. Bytes after the head are never read,
  // and each connection answers one request.
  while (!stopping_ && headEnd == std::string::npos && data.size() < kMaxRequest) {
    pollfd waiter{fd, POLLIN, 0};
    if (::poll(&waiter, 1, kSliceMs) <= 0) continue;
    char block[1024];
    const ssize_t got = ::recv(fd, block, sizeof block, 0);
    if (got <= 0) return;
    data.append(block, static_cast<size_t>(got));
    headEnd = HeadEnd(data);
  }
  if (headEnd == std::string::npos) return;
  const HttpRequest request = ParseRequest(data.substr(0, headEnd));
  HttpReply reply;
  {
    // Recording and answering under one lock makes scripted sequences advance in arrival order.
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.push_back(request);
    reply = Answer(request);
  }
  requestArrived_.notify_all();

  // The delay advances in whole slices: delayMs 50 sleeps at 0, 20 and 40, about 60 ms.
  for (int waited = 0; waited < reply.delayMs && !stopping_; waited += kSliceMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  }
  std::string text = reply.Render();
  // closeAfter cuts the rendered text, so a reply can end mid-head or mid-body when the connection
  // closes.
  if (reply.closeAfter >= 0 && static_cast<size_t>(reply.closeAfter) < text.size()) text.resize(reply.closeAfter);
  size_t sent = 0;
  if (reply.gate) {
    // The first gateAt bytes go out, then the gate blocks until the hold opens or times out, then
    // the rest follows.
    sent = std::min(reply.gateAt, text.size());
    if (!SendAll(fd, text.data(), sent)) return;
    reply.gate();
  }
  if (!SendAll(fd, text.data() + sent, text.size() - sent)) return;
  // A held reply keeps the connection open after the head until the client closes it or the hold
  // limit passes.
  if (reply.holdBeforeBody && reply.raw.empty()) HoldUntilClosed(fd);
  if (reply.endlessHead) StreamUntilClosed(fd, "X-Filler: " + std::string(988, 'f') + "\r\n");
  if (reply.endlessBody) StreamUntilClosed(fd, std::string(64 * 1024, 'b'));
}

// Called with the lock held.
HttpReply HttpServer::Answer(const HttpRequest& request) {
  if (handler_) return handler_(request);
  auto found = scripts_.find(request.target);
  if (found == scripts_.end()) return Reply(404, "not found");
  Script& script = found->second;
  if (!script.resource) {
    if (script.replies.empty()) return Reply(404, "not found");
    // next stops at the last reply, which then repeats: replies A, B answer A, B, B, B.
    const HttpReply& reply = script.replies[script.next];
    if (script.next + 1 < script.replies.size()) ++script.next;
    return reply;
  }
  const std::string size = std::to_string(script.body.size());
  HttpReply reply = Reply(200, script.body);
  if (!script.lastModified.empty()) reply.headers.push_back("Last-Modified: " + script.lastModified);
  const std::string range = request.Header("Range");
  const std::string ifRange = request.Header("If-Range");
  // A Range with an If-Range that does not match lastModified gets the full 200 body.
  const bool rangeApplies = !request.HasHeader("If-Range") || ifRange == script.lastModified;
  // Only the open-ended form "bytes=N-" is honoured; size > 7 requires at least one digit. Any
  // other Range form gets the full body.
  if (range.compare(0, 6, "bytes=") == 0 && range.size() > 7 && range.back() == '-' && rangeApplies) {
    const std::string digits = range.substr(6, range.size() - 7);
    // Non-digits or more than 15 digits give 400, which keeps the value within what stoull can
    // parse.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 15) return Reply(400);
    const size_t start = std::stoull(digits);
    if (start >= script.body.size()) {
      reply = Reply(416);
      reply.reason = "Range Not Satisfiable";
      reply.headers.push_back("Content-Range: bytes */" + size);
      return reply;
    }
    reply.status = 206;
    reply.reason = "Partial Content";
    reply.body = script.body.substr(start);
    reply.headers.push_back("Content-Range: bytes " + std::to_string(start) + "-" +
                            std::to_string(script.body.size() - 1) + "/" + size);
  }
  return reply;
}

bool HttpServer::SendAll(int fd, const char* data, size_t length) {
  // Polls for writability in slices so a stop request ends a stalled send; returns false if bytes
  // remain when stopping.
  while (length > 0 && !stopping_) {
    pollfd waiter{fd, POLLOUT, 0};
    if (::poll(&waiter, 1, kSliceMs) <= 0) continue;
    const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return length == 0;
}

// Sends the block repeatedly until a send fails or stop is requested, counting every byte
// delivered.
void HttpServer::StreamUntilClosed(int fd, const std::string& block) {
  while (SendAll(fd, block.data(), block.size())) streamedBytes_ += block.size();
}

void HttpServer::HoldUntilClosed(int fd) {
  // Reads and discards whatever the client sends. Only a recv of 0 or an error counts as the
  // client closing; the 60 s limit or a stop ends the hold uncounted.
  for (int waited = 0; waited < kHoldLimitMs && !stopping_; waited += kSliceMs) {
    pollfd waiter{fd, POLLIN, 0};
    if (::poll(&waiter, 1, kSliceMs) <= 0) continue;
    char block[256];
    if (::recv(fd, block, sizeof block, 0) <= 0) {
      ++holdsClosedByClient_;
      return;
    }
  }
}

}  // namespace httppeer
