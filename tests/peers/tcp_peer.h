// A scriptable loopback TCP server for socket tests and the emulated
// servers built on it. It listens on 127.0.0.1 at an ephemeral port; every
// accepted connection runs the handler on a thread of its own, with a
// PeerConnection to read, send (at once or byte by byte with pauses),
// close, reset or stay silent. It uses plain POSIX sockets and its own
// little-endian framing, independent of the code under test.
//
//   peers::TcpPeer peer(peers::PeerScript().ReadExact(4).Send("pong").Close());
//   ... connect to 127.0.0.1:peer.Port() ...
//   peer.WaitForFinished(1, 5000);
//   EXPECT_EQ(peer.ReceivedBy(0), "ping");
//
// Every wait of the peer has a time limit and ends early when the peer is
// destroyed, so a failing test never hangs on it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peers {

constexpr int kPeerTimeoutMs = 10000;

// What one connection saw, readable by the test at any time.
struct ConnectionLog {
  std::string received;       // every byte the handler read
  bool clientClosed = false;  // a read saw the client's end of stream
  bool finished = false;      // the handler returned
};

class PeerConnection {
 public:
  PeerConnection(int fd, std::shared_ptr<ConnectionLog> log, const std::atomic<bool>* stopping, std::mutex* logLock);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Exactly n bytes into *out (appended); false when the client closed,
  // the connection failed or the time ran out first.
  bool ReadExact(size_t n, std::string* out, int timeoutMs = kPeerTimeoutMs);
  // Up to and including the next "\n".
  bool ReadLine(std::string* out, int timeoutMs = kPeerTimeoutMs);
  // Everything until the client closes; false when the time ran out.
  bool ReadToClose(std::string* out, int timeoutMs = kPeerTimeoutMs);
  // One message with a little-endian prefix of width 1, 2 or 4 bytes that
  // counts the whole message; *body gets what follows the prefix.
  bool ReadFramed(int width, std::string* body, int timeoutMs = kPeerTimeoutMs);

  bool Send(const std::string& bytes);
  // One byte at a time with pauseMs between bytes.
  bool SendDribble(const std::string& bytes, int pauseMs);
  void Pause(int ms);
  // Graceful close (the client reads its end of stream).
  void Close();
  // Close with linger 0: the client sees a connection reset.
  void Reset();
  // Neither reads nor sends until the peer is destroyed.
  void StaySilent();

  bool Stopping() const { return stopping_->load(); }
  int Fd() const { return fd_; }

 private:
  // One read of up to n bytes; 0 on end of stream, -1 on error or time-out.
  int ReadSome(char* buffer, size_t n, int timeoutMs);
  bool WaitFor(short events, int timeoutMs);
  void Record(const char* data, size_t n);
  void RecordClose();

  int fd_;
  std::shared_ptr<ConnectionLog> log_;
  const std::atomic<bool>* stopping_;
  std::mutex* logLock_;
};

using Handler = std::function<void(PeerConnection&)>;

// A handler built from steps that run in order on every connection; a step
// that fails (time-out, client gone) ends the script.
class PeerScript {
 public:
  PeerScript& ReadExact(size_t n);
  PeerScript& ReadLine();
  PeerScript& ReadToClose();
  PeerScript& ReadFramed(int width);
  PeerScript& Send(const std::string& bytes);
  PeerScript& SendDribble(const std::string& bytes, int pauseMs);
  PeerScript& Pause(int ms);
  PeerScript& Close();
  PeerScript& Reset();
  PeerScript& StaySilent();
  // Any step of the caller's own.
  PeerScript& Do(std::function<bool(PeerConnection&)> step);

  operator Handler() const;  // NOLINT: a script is a handler

 private:
  std::vector<std::function<bool(PeerConnection&)>> steps_;
};

class TcpPeer {
 public:
  // receiveBuffer > 0 shrinks the accepted sockets' receive buffer, so a
  // client that sends to a silent peer blocks sooner.
  explicit TcpPeer(Handler handler, int receiveBuffer = 0);
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  size_t Accepted();
  // Waits until n connections were accepted / their handlers returned.
  bool WaitForAccepted(size_t n, int timeoutMs = kPeerTimeoutMs);
  bool WaitForFinished(size_t n, int timeoutMs = kPeerTimeoutMs);
  // Copies of what connection i (in accept order) saw so far.
  std::string ReceivedBy(size_t i);
  bool ClientClosed(size_t i);

 private:
  void AcceptLoop();

  Handler handler_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<ConnectionLog>> logs_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A loopback port where nothing listens: a socket bound to it and never
// listening, so connections are refused and no one else takes the port
// while the object lives.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port whose connects hang: it listens with a backlog filled by
// connections of its own and never accepts, so the system drops every
// further connection request unanswered while the object lives.
class HungPort {
 public:
  HungPort();
  ~HungPort();
  HungPort(const HungPort&) = delete;
  HungPort& operator=(const HungPort&) = delete;
  uint16_t Port() const { return port_; }

 private:
  int listenFd_ = -1;
  std::vector<int> fillers_;
  uint16_t port_ = 0;
};

// A one-shot signal between a test and a handler.
class Gate {
 public:
  void Open();
  bool Wait(int timeoutMs = kPeerTimeoutMs);

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

// value as width little-endian bytes.
std::string LittleEndian(uint32_t value, int width);
// body behind a prefix of width bytes counting the whole message.
std::string Frame(const std::string& body, int width);

}  // namespace peers
