// Shared pieces of the routing tests: messages built with the emulated
// servers' own writer (not the kit's), and a connection that sends to a
// loopback peer recording every byte, for tests that check what goes out.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "kit/kit_core.h"
#include "kit/routing/routing_connection.h"
#include "tests/peers/peer_wire.h"
#include "tests/peers/tcp_peer.h"
#include "tests/sockets/socket_test_util.h"

namespace routingtest {

using namespace QAVAPI;

// A routing message body: header 3, service 7, code.
inline peers::WireWriter Msg(uint8_t code) {
  peers::WireWriter w;
  w.U8(3).U8(7).U8(code);
  return w;
}

// UTF-16 text with a u8 unit count.
inline peers::WireWriter& WStr1(peers::WireWriter& w, const std::u16string& text) {
  w.U8(static_cast<uint8_t>(text.size()));
  for (char16_t unit : text) w.U16(unit);
  return w;
}

inline SmartPtr<ByteBuffer> Buffer(const peers::WireWriter& w) {
  return new ByteBuffer(w.Data().data(), static_cast<uint32_t>(w.Data().size()));
}

inline void Deliver(RoutingConnection* connection, const peers::WireWriter& w) {
  connection->MessageReceived(Buffer(w));
}

// What a request looks like on the wire: its body behind a 2-byte length.
inline std::string Framed(const peers::WireWriter& w) {
  return peers::Frame(std::string(w.Data().begin(), w.Data().end()), 2);
}

inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// A running kit and a connection of type Connection connected (without
// authentication) to a peer that records everything it receives.
template <typename Connection>
class LiveConnection {
 public:
  LiveConnection() : peer_(peers::PeerScript().ReadToClose()) {
    connection = new Connection();
    ok_ = connection->Connect(sockettest::Loopback(peer_.Port()), 10000) == QS_Success;
  }
  ~LiveConnection() { connection->Dispose(); }

  bool Connected() const { return ok_; }
  // Waits until the peer holds at least n bytes; returns what it holds.
  std::string WaitForBytes(size_t n, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string got = peer_.ReceivedBy(0);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      got = peer_.ReceivedBy(0);
    }
    return got;
  }

  SmartPtr<Connection> connection;

 private:
  KitCore core_{true, true, false};
  peers::TcpPeer peer_;
  bool ok_ = false;
};

}  // namespace routingtest
