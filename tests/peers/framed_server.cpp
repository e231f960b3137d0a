/*
 * Serves length-prefixed messages over loopback TCP. The constructor binds an ephemeral port and
 * starts an acceptor thread, which polls in 50 ms slices so Stop is noticed. Each accepted socket
 * gets a Worker with its own thread running Serve. Serve reads prefix and body and passes the body
 * to the handler until a read fails, the length is out of range or the handler returns false.
 * workersMutex_ guards the worker list and each Worker's fd. Finished workers are reaped on the
 * next accept, and Stop joins whatever is left.
 */
#include "tests/peers/framed_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace peers {

namespace {

bool SendAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL turns writing to a closed peer into an error return instead of SIGPIPE.
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool RecvAll(int fd, uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::recv(fd, data, length, 0);
    if (n < 0 && errno == EINTR) continue;
    // recv returning 0 means the peer closed before the full length arrived.
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

bool FramedConnection::Send(const Bytes& body) {
  size_t width = static_cast<size_t>(lengthFieldSize_);
  uint32_t total = static_cast<uint32_t>(body.size() + width);
  Bytes message(total);
  // The prefix counts itself plus the body, written low byte first; a 10-byte body with width 4
  // gets prefix 0E 00 00 00.
  for (size_t i = 0; i < width; ++i) message[i] = static_cast<uint8_t>(total >> (8 * i));
  if (!body.empty()) std::memcpy(message.data() + width, body.data(), body.size());
  return SendRaw(message);
}

bool FramedConnection::SendRaw(const Bytes& bytes) { return SendAll(fd_, bytes.data(), bytes.size()); }

void FramedConnection::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

Bytes FramedConnection::PeerRawPortIP() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  Bytes raw(6);
  // Both fields are copied as the socket stores them, in network order, giving the port-then-IP
  // layout of DirServer::RawAddress. Returns empty if getpeername fails.
  std::memcpy(raw.data(), &address.sin_port, 2);
  std::memcpy(raw.data() + 2, &address.sin_addr.s_addr, 4);
  return raw;
}

FramedServer::FramedServer(Handler handler, int lengthFieldSize, Closed closed)
    : handler_(std::move(handler)), closed_(std::move(closed)), lengthFieldSize_(lengthFieldSize) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Port 0 lets the kernel choose; getsockname then reads back the chosen port.
  sockaddr_in address = Loopback(0);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FramedServer::~FramedServer() { Stop(); }

void FramedServer::Stop() {
  // exchange makes Stop run once even when called explicitly and again from the destructor.
  if (stopping_.exchange(true)) return;
  // The acceptor is joined before the list is taken, so no worker can be added afterwards.
  acceptor_.join();
  ::close(listener_);
  std::list<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard<std::mutex> guard(workersMutex_);
    for (auto& worker : workers_) {
      // Shutdown wakes a worker blocked in recv; a Worker whose fd is -1 has already closed its
      // socket.
      if (worker->fd >= 0) ::shutdown(worker->fd, SHUT_RDWR);
    }
    workers.swap(workers_);
  }
  // Joined outside the lock, since each worker locks workersMutex_ as it finishes.
  for (auto& worker : workers) worker->thread.join();
}

void FramedServer::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ++accepted_;
    ReapFinished();
    std::lock_guard<std::mutex> guard(workersMutex_);
    // A connection accepted while Stop begins is closed instead of getting a worker; it still
    // counts in accepted_.
    if (stopping_.load()) {
      ::close(fd);
      break;
    }
    workers_.push_back(std::make_unique<Worker>());
    Worker* worker = workers_.back().get();
    worker->fd = fd;
    worker->thread = std::thread([this, worker] { Serve(worker); });
  }
}

void FramedServer::ReapFinished() {
  std::list<std::unique_ptr<Worker>> finished;
  {
    std::lock_guard<std::mutex> guard(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      // splice moves the node without invalidating next, which was taken before the move.
      if ((*it)->done.load()) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  for (auto& worker : finished) worker->thread.join();
}

void FramedServer::Serve(Worker* worker) {
  int fd;
  {
    std::lock_guard<std::mutex> guard(workersMutex_);
    fd = worker->fd;
  }
  FramedConnection connection(fd, lengthFieldSize_);
  size_t width = static_cast<size_t>(lengthFieldSize_);
  for (;;) {
    uint8_t prefix[4] = {0, 0, 0, 0};
    if (!RecvAll(fd, prefix, width)) break;
    // Assembled little-endian. With width 1 or 2 the unread prefix bytes stay zero, so prefix 0A
    // 00 at width 2 gives total 10 and a body of 8.
    uint32_t total = uint32_t{prefix[0]} | (uint32_t{prefix[1]} << 8) | (uint32_t{prefix[2]} << 16) |
                     (uint32_t{prefix[3]} << 24);
    // A total smaller than the prefix itself, or above kMaxMessage, drops the connection without
    // reading a body.
    if (total < width || total > kMaxMessage) break;
    Bytes body(total - width);
    if (!RecvAll(fd, body.data(), body.size())) break;
    if (!handler_(connection, body)) break;
  }
  if (closed_) closed_(connection);
  {
    std::lock_guard<std::mutex> guard(workersMutex_);
    ::close(fd);
    // Closed and cleared under the lock so Stop never shuts down a descriptor number the process
    // may have reused.
    worker->fd = -1;
  }
  // Set last, so ReapFinished joins only a thread that has no work left.
  worker->done.store(true);
}

uint16_t RefusedPort() {
  // Held bound, never listening, for the rest of the process: a port
  // merely found free could be taken by another test's server before the
  // connect. Each call gives a port of its own.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace peers
