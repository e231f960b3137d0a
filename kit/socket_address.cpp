/*
 * Builds IPv4 socket addresses from a host and port, from "host:port" text or from six raw bytes,
 * and reads them back as numbers, text or raw bytes. Every reader goes through GetRawPortIP, which
 * relies on the port and address fields lying next to each other. The six bytes therefore read
 * port first, then address, both big-endian.
 */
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
  // A dotted address is parsed first; a name lookup runs only when that fails, and its failure
  // leaves the address invalid.
  if (!platform::ParseDottedIPv4(host, &ip) && !platform::ResolveHostIPv4(host, &ip)) return false;
  address_.family = platform::kAfInet;
  auto* portBytes = reinterpret_cast<unsigned char*>(&address_.port);
  // Port 8080 (0x1F90) is stored as bytes 0x1F, 0x90, whatever the host byte order.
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
  // atoi gives 0 for a missing or non-numeric port, so "host:" sets port 0.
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

namespace {

// The decimal digits of value at out; returns the position after them.
char* AppendDecimal(char* out, unsigned value) {
  // Five digits cover the largest value passed in, 65535.
  char digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

size_t SocketAddress::FormatRaw(const unsigned char raw[6], char (&out)[kMaxTextSize]) {
  char* p = out;
  for (int i = 2; i < 6; ++i) {
    p = AppendDecimal(p, raw[i]);
    *p++ = i < 5 ? '.' : ':';
  }
  p = AppendDecimal(p, static_cast<unsigned>((raw[0] << 8) | raw[1]));
  *p = '\0';
  return static_cast<size_t>(p - out);
}

std::string SocketAddress::ToText() const {
  char text[kMaxTextSize];
  return std::string(text, FormatRaw(GetRawPortIP(), text));
}

bool SocketAddress::Less(const SocketAddress& other) const {
  // With port bytes first, addresses sort by port, then by address, each numerically.
  return std::memcmp(GetRawPortIP(), other.GetRawPortIP(), 6) < 0;
}

}  // namespace QAVAPI
