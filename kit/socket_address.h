// An IPv4 socket address value (port and address in network order) with a
// validity flag. Its six raw bytes (port, then address, network order) are
// what the directory carries and what the ordering compares.
#pragma once
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace QAVAPI {

class SocketAddress {
 public:
  SocketAddress();
  static SocketAddress FromHostPort(const std::string& host, int port);

  // A dotted address or, failing that, a host name looked up (blocking).
  bool Set(const std::string& host, int port);
  // "host:port"; text without a colon clears the valid flag only.
  bool SetFromText(const std::string& text);
  void SetFromTextDefaultPort(const std::string& text, int defaultPort);
  void SetFromRaw(const unsigned char raw[6]);

  const unsigned char* GetRawPortIP() const;
  uint32_t GetIP() const;
  uint16_t GetPort() const;
  std::string ToText() const;
  // Writes the six raw bytes as "a.b.c.d:port" and a NUL; returns the
  // text's length.
  static constexpr size_t kMaxTextSize = sizeof "255.255.255.255:65535";
  static size_t FormatRaw(const unsigned char raw[6], char (&out)[kMaxTextSize]);
  bool IsValid() const { return valid_ != 0; }
  const platform::SockAddrIn* GetSockAddr() const { return &address_; }
  bool Less(const SocketAddress& other) const;
  bool operator<(const SocketAddress& other) const { return Less(other); }

 private:
  void Clear();

  platform::SockAddrIn address_;
  uint8_t valid_;
};

}  // namespace QAVAPI
