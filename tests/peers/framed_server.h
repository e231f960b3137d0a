// A loopback TCP server for emulated service servers whose messages carry
// a little-endian length prefix (4 bytes unless told otherwise) counting
// the whole message. Every
// accepted connection runs on its own thread and hands each message body
// to the handler. Listens on 127.0.0.1 only.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/peers/peer_wire.h"

namespace peers {

class FramedConnection {
 public:
  explicit FramedConnection(int fd, int lengthFieldSize = 4) : fd_(fd), lengthFieldSize_(lengthFieldSize) {}
  // Sends body behind its length prefix.
  bool Send(const Bytes& body);
  // Sends the bytes as they are (no prefix added).
  bool SendRaw(const Bytes& bytes);
  // Ends the connection: the serving thread's next read fails.
  void Shutdown();
  // The client's IPv4 address and port, in network order, as 6 raw bytes.
  Bytes PeerRawPortIP() const;
  int LengthFieldSize() const { return lengthFieldSize_; }

 private:
  int fd_;
  int lengthFieldSize_;
};

class FramedServer {
 public:
  // Return false to close the connection without reading on.
  using Handler = std::function<bool(FramedConnection& connection, const Bytes& body)>;
  // Called on the connection's thread when it ends, before its socket closes.
  using Closed = std::function<void(FramedConnection& connection)>;

  static constexpr uint32_t kMaxMessage = 1u << 20;

  // lengthFieldSize: 1, 2 or 4.
  explicit FramedServer(Handler handler, int lengthFieldSize = 4, Closed closed = nullptr);
  ~FramedServer();
  FramedServer(const FramedServer&) = delete;
  FramedServer& operator=(const FramedServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Accepted() const { return accepted_.load(); }
  // Closes the listener and every connection; joins all threads.
  void Stop();

 private:
  struct Worker {
    std::thread thread;
    int fd = -1;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Worker* worker);
  void ReapFinished();

  Handler handler_;
  Closed closed_;
  int lengthFieldSize_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex workersMutex_;
  std::list<std::unique_ptr<Worker>> workers_;
};

// A loopback port that nothing listens on: connects to it are refused.
uint16_t RefusedPort();

}  // namespace peers
