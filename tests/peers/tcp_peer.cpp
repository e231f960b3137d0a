/*
 * Loopback TCP peers for tests. A TcpPeer's acceptor thread polls the listening socket and starts
 * a worker thread per connection. Each worker runs the handler with a PeerConnection whose reads
 * are recorded in that connection's ConnectionLog, under the TcpPeer's own lock_. changed_ is
 * notified on each accept and each finished handler, so the waits can observe both. Every poll or
 * sleep is cut into kSliceMs slices that recheck the stopping flag, which lets the destructor end
 * blocked handlers and join them. PeerScript turns a list of steps into a handler, and ClosedPort,
 * HungPort and Gate give refused ports, hanging ports and a one-shot signal.
 */
#include "tests/peers/tcp_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace peers {
namespace {

// Longest single poll or sleep. Every loop rechecks the stopping flag at least this often, which
// bounds how long destruction waits for it.
constexpr int kSliceMs = 20;

using Clock = std::chrono::steady_clock;

// Clamped at 0 because a negative poll timeout would wait forever; a passed deadline becomes a
// single non-blocking check.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The sockets bind port 0 so the system picks a free port, and getsockname reveals which one it
// picked.
uint16_t BoundPort(int fd) {
  sockaddr_in address;
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) throw std::runtime_error("getsockname");
  return ntohs(address.sin_port);
}

}  // namespace

// For example, LittleEndian(0x0102, 2) gives "\x02\x01"; bits above width bytes are dropped.
std::string LittleEndian(uint32_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// The prefix counts itself: body "abc" with width 2 gives prefix 5, so "\x05\x00abc". This matches
// ReadFramed, which subtracts width.
std::string Frame(const std::string& body, int width) {
  return LittleEndian(static_cast<uint32_t>(body.size() + static_cast<size_t>(width)), width) + body;
}

PeerConnection::PeerConnection(int fd, std::shared_ptr<ConnectionLog> log, const std::atomic<bool>* stopping,
                               std::mutex* logLock)
    : fd_(fd), log_(std::move(log)), stopping_(stopping), logLock_(logLock) {}

// The connection owns the descriptor. Close sets fd_ to -1, so it is never closed twice.
PeerConnection::~PeerConnection() {
  if (fd_ >= 0) close(fd_);
}

// logLock_ is the TcpPeer's lock_, the same lock ReceivedBy and ClientClosed read under.
void PeerConnection::Record(const char* data, size_t n) {
  std::lock_guard<std::mutex> guard(*logLock_);
  log_->received.append(data, n);
}

void PeerConnection::RecordClose() {
  std::lock_guard<std::mutex> guard(*logLock_);
  log_->clientClosed = true;
}

// Returns true on any reported event, including a hang-up or error, so the recv or send that
// follows reports the failure. With timeoutMs 50 it polls for 20, 20, 10 and then 0 ms before
// returning false.
bool PeerConnection::WaitFor(short events, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (fd_ >= 0 && !Stopping()) {
    pollfd entry{fd_, events, 0};
    int left = RemainingMs(deadline);
    int rc = poll(&entry, 1, left < kSliceMs ? left : kSliceMs);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
    // Checked after the poll, so even a zero timeout gets one non-blocking check.
    if (left == 0) return false;
  }
  return false;
}

int PeerConnection::ReadSome(char* buffer, size_t n, int timeoutMs) {
  if (!WaitFor(POLLIN, timeoutMs)) return -1;
  ssize_t got;
  do {
    got = recv(fd_, buffer, n, 0);
  } while (got < 0 && errno == EINTR);
  // A reset ends the client's stream as well as a close does.
  if (got == 0 || (got < 0 && errno == ECONNRESET)) RecordClose();
  if (got > 0) Record(buffer, static_cast<size_t>(got));
  // A reset returns -1, like any other error, after being marked as a close.
  return got < 0 ? -1 : static_cast<int>(got);
}

// One deadline covers every piece, so timeoutMs bounds the whole read. Each recv asks for at most
// what is still missing, so no byte of the next message is consumed.
bool PeerConnection::ReadExact(size_t n, std::string* out, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  while (n > 0) {
    int got = ReadSome(buffer, n < sizeof buffer ? n : sizeof buffer, RemainingMs(deadline));
    if (got <= 0) return false;
    if (out) out->append(buffer, static_cast<size_t>(got));
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Reads one byte at a time so that nothing after the newline is taken from the socket.
bool PeerConnection::ReadLine(std::string* out, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    char byte;
    if (ReadSome(&byte, 1, RemainingMs(deadline)) != 1) return false;
    if (out) *out += byte;
    if (byte == '\n') return true;
  }
}

// When the final read fails, success depends on clientClosed: a reset marked by ReadSome counts as
// the client closing, while a time-out or other error does not.
bool PeerConnection::ReadToClose(std::string* out, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  for (;;) {
    int got = ReadSome(buffer, sizeof buffer, RemainingMs(deadline));
    if (got == 0) return true;
    if (got < 0) {
      std::lock_guard<std::mutex> guard(*logLock_);
      return log_->clientClosed;
    }
    if (out) out->append(buffer, static_cast<size_t>(got));
  }
}

// For width 2 and prefix 05 00, total is 5 and 3 body bytes are read; a total smaller than width
// is malformed. A bad width is rejected before anything is read. The prefix may use the whole
// timeout, and the body gets what is left.
bool PeerConnection::ReadFramed(int width, std::string* body, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string prefix;
  if (width != 1 && width != 2 && width != 4) return false;
  if (!ReadExact(static_cast<size_t>(width), &prefix, timeoutMs)) return false;
  uint32_t total = 0;
  for (int i = 0; i < width; ++i) total |= uint32_t{static_cast<uint8_t>(prefix[static_cast<size_t>(i)])} << (8 * i);
  if (total < static_cast<uint32_t>(width)) return false;
  return ReadExact(total - static_cast<uint32_t>(width), body, RemainingMs(deadline));
}

// MSG_NOSIGNAL turns a write to a closed client into an error instead of SIGPIPE. MSG_DONTWAIT
// leaves all waiting to WaitFor, each wait up to kPeerTimeoutMs, so the limit applies per wait,
// not to the whole send.
bool PeerConnection::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (!WaitFor(POLLOUT, kPeerTimeoutMs)) return false;
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Each byte is its own send, with pauses only between bytes and none before the first or after the
// last.
bool PeerConnection::SendDribble(const std::string& bytes, int pauseMs) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) Pause(pauseMs);
    if (!Send(bytes.substr(i, 1))) return false;
  }
  return true;
}

// Sleeps in slices so that destroying the peer cuts the pause short.
void PeerConnection::Pause(int ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!Stopping() && RemainingMs(deadline) > 0) {
    int left = RemainingMs(deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(left < kSliceMs ? left : kSliceMs));
  }
}

void PeerConnection::Close() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

// Linger on with a zero timeout makes close send a reset instead of a normal end of stream.
void PeerConnection::Reset() {
  if (fd_ < 0) return;
  linger hard{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  Close();
}

// Keeps the socket open and returns only once the peer is stopping.
void PeerConnection::StaySilent() {
  while (!Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
}

// A step returning false ends the script; later steps do not run.
PeerScript& PeerScript::Do(std::function<bool(PeerConnection&)> step) {
  steps_.push_back(std::move(step));
  return *this;
}

PeerScript& PeerScript::ReadExact(size_t n) {
  // nullptr discards the bytes here, but ReadSome still records them in the log.
  return Do([n](PeerConnection& c) { return c.ReadExact(n, nullptr); });
}

PeerScript& PeerScript::ReadLine() {
  return Do([](PeerConnection& c) { return c.ReadLine(nullptr); });
}

PeerScript& PeerScript::ReadToClose() {
  return Do([](PeerConnection& c) { return c.ReadToClose(nullptr); });
}

PeerScript& PeerScript::ReadFramed(int width) {
  return Do([width](PeerConnection& c) { return c.ReadFramed(width, nullptr); });
}

PeerScript& PeerScript::Send(const std::string& bytes) {
  return Do([bytes](PeerConnection& c) { return c.Send(bytes); });
}

PeerScript& PeerScript::SendDribble(const std::string& bytes, int pauseMs) {
  return Do([bytes, pauseMs](PeerConnection& c) { return c.SendDribble(bytes, pauseMs); });
}

PeerScript& PeerScript::Pause(int ms) {
  return Do([ms](PeerConnection& c) {
    c.Pause(ms);
    return true;
  });
}

PeerScript& PeerScript::Close() {
  return Do([](PeerConnection& c) {
    c.Close();
    return true;
  });
}

PeerScript& PeerScript::Reset() {
  return Do([](PeerConnection& c) {
    c.Reset();
    return true;
  });
}

PeerScript& PeerScript::StaySilent() {
  return Do([](PeerConnection& c) {
    c.StaySilent();
    return true;
  });
}

// Copies the steps, so changing this script afterwards does not reach a handler already made from
// it.
PeerScript::operator Handler() const {
  auto steps = steps_;
  return [steps](PeerConnection& connection) {
    for (const auto& step : steps) {
      if (!step(connection)) return;
    }
  };
}

// The buffer size is set on the listening socket, from which accepted sockets take it.
TcpPeer::TcpPeer(Handler handler, int receiveBuffer) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("peer socket");
  if (receiveBuffer > 0) setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address = Loopback(0);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 128) != 0) {
    close(listenFd_);
    throw std::runtime_error("peer bind/listen");
  }
  port_ = BoundPort(listenFd_);
  // The acceptor starts last, after listenFd_ and port_ are set, because the thread uses them.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The flag is set first so that the acceptor and every handler wait ends within a slice. The
// acceptor is joined before the workers because it alone adds to workers_. A custom step that
// blocks without checking Stopping holds this up.
TcpPeer::~TcpPeer() {
  stopping_.store(true);
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  close(listenFd_);
}

void TcpPeer::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd entry{listenFd_, POLLIN, 0};
    // Accepting only after poll reports the socket readable keeps accept from blocking past a
    // stop.
    if (poll(&entry, 1, kSliceMs) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto log = std::make_shared<ConnectionLog>();
    // The lock is held while the log and worker are added, so log index i follows accept order and
    // a waiter woken by changed_ already sees the log.
    std::lock_guard<std::mutex> guard(lock_);
    logs_.push_back(log);
    workers_.emplace_back([this, fd, log] {
      {
        // The inner scope destroys the connection, closing its socket, before finished is set, so
        // a test that sees finished also sees the socket closed.
        PeerConnection connection(fd, log, &stopping_, &lock_);
        handler_(connection);
      }
      std::lock_guard<std::mutex> done(lock_);
      log->finished = true;
      changed_.notify_all();
    });
    changed_.notify_all();
  }
}

size_t TcpPeer::Accepted() {
  std::lock_guard<std::mutex> guard(lock_);
  return logs_.size();
}

bool TcpPeer::WaitForAccepted(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate form ignores spurious wakeups and returns at once when the count is already
  // reached.
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return logs_.size() >= n; });
}

bool TcpPeer::WaitForFinished(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    size_t finished = 0;
    for (auto& log : logs_) finished += log->finished ? 1 : 0;
    return finished >= n;
  });
}

std::string TcpPeer::ReceivedBy(size_t i) {
  std::lock_guard<std::mutex> guard(lock_);
  // An index past the accepted connections gives an empty string rather than throwing.
  return i < logs_.size() ? logs_[i]->received : std::string();
}

bool TcpPeer::ClientClosed(size_t i) {
  std::lock_guard<std::mutex> guard(lock_);
  return i < logs_.size() && logs_[i]->clientClosed;
}

// Bound but never listening, so connects are refused while the port stays reserved.
ClosedPort::ClosedPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("closed port socket");
  sockaddr_in address = Loopback(0);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    throw std::runtime_error("closed port bind");
  }
  port_ = BoundPort(fd_);
}

ClosedPort::~ClosedPort() { close(fd_); }

HungPort::HungPort() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("hung port socket");
  sockaddr_in address = Loopback(0);
  // A backlog of 0 keeps the number of fillers needed small.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 0) != 0) {
    close(listenFd_);
    throw std::runtime_error("hung port listen");
  }
  port_ = BoundPort(listenFd_);
  // Connects that complete fill the backlog; the first one left waiting
  // shows that it is full.
  constexpr int kMostFillers = 16;
  constexpr int kProbeMs = 500;
  for (int i = 0; i < kMostFillers; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    address = Loopback(port_);
    // A non-blocking connect normally reports EINPROGRESS; any other failure stops the filling.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
      close(fd);
      break;
    }
    pollfd waiting = {fd, POLLOUT, 0};
    // A filler that does not complete within kProbeMs shows the backlog is full. That filler is
    // closed and the constructor returns, keeping the earlier fillers open.
    if (poll(&waiting, 1, kProbeMs) == 0) {
      close(fd);
      return;
    }
    fillers_.push_back(fd);
  }
  // Reached when every one of the 16 fillers completed or a socket could not be made, so no hung
  // port exists.
  for (int fd : fillers_) close(fd);
  close(listenFd_);
  throw std::runtime_error("hung port: the backlog did not fill");
}

HungPort::~HungPort() {
  for (int fd : fillers_) close(fd);
  close(listenFd_);
}

// open_ is set under the lock so a waiter cannot miss it. The gate stays open; there is no way to
// close it again.
void Gate::Open() {
  std::lock_guard<std::mutex> guard(lock_);
  open_ = true;
  opened_.notify_all();
}

bool Gate::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  // Returns true at once if Open already ran.
  return opened_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return open_; });
}

}  // namespace peers
