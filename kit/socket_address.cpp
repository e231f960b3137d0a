#include "kit/socket_address.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/socket_resolve.h"

namespace QAVAPI {

SocketAddress::SocketAddress() { Clear(); }

void SocketAddress::Clear() {
  std::memset(&address_, 0, sizeof address_);
  valid_ = 0;
}

SocketAddress SocketAddress::FromHostPort(const std::string& host, int port) {
  SocketAddress address;
  address.Set(host, port);
  return address;
}

bool SocketAddress::Set(const std::string& host, int port) {
  Clear();
  uint32_t ip = 0;
  if (!platform::ParseDottedIPv4(host, &ip) && !platform::ResolveHostIPv4(host, &ip)) return false;
  address_.family = platform::kAfInet;
  auto* portBytes = reinterpret_cast<unsigned char*>(&address_.port);
  portBytes[0] = static_cast<unsigned char>((port >> 8) & 0xFF);
  portBytes[1] = static_cast<unsigned char>(port & 0xFF);
  address_.address = ip;
  valid_ = 1;
  return true;
}

bool SocketAddress::SetFromText(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    valid_ = 0;
    return false;
  }
  int port = std::atoi(text.c_str() + colon + 1);
  return Set(text.substr(0, colon), port);
}

void SocketAddress::SetFromTextDefaultPort(const std::string& text, int defaultPort) {
  if (text.find(':') != std::string::npos) {
    SetFromText(text);
  } else {
    Set(text, defaultPort);
  }
}

void SocketAddress::SetFromRaw(const unsigned char raw[6]) {
  Clear();
  address_.family = platform::kAfInet;
  std::memcpy(&address_.port, raw, 2);
  std::memcpy(&address_.address, raw + 2, 4);
  valid_ = 1;
}

const unsigned char* SocketAddress::GetRawPortIP() const {
  static_assert(offsetof(platform::SockAddrIn, address) == offsetof(platform::SockAddrIn, port) + 2,
                "port and address lie next to each other");
  return reinterpret_cast<const unsigned char*>(&address_) + offsetof(platform::SockAddrIn, port);
}

uint32_t SocketAddress::GetIP() const {
  const unsigned char* b = GetRawPortIP() + 2;
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

uint16_t SocketAddress::GetPort() const {
  const unsigned char* b = GetRawPortIP();
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

std::string SocketAddress::ToText() const {
  return platform::FormatDottedIPv4(address_.address) + ":" + std::to_string(GetPort());
}

bool SocketAddress::Less(const SocketAddress& other) const {
  return std::memcmp(GetRawPortIP(), other.GetRawPortIP(), 6) < 0;
}

}  // namespace QAVAPI
