/*
 * Turns host text into an IPv4 address in network order. The strict dotted parser is used directly
 * and for "localhost"; other names go to getaddrinfo after names under ".invalid" are refused.
 * FormatDottedIPv4 writes an address back out in the dotted form.
 */
#include "platform/socket_resolve.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Case and trailing dots are ignored: "Host.INVALID." matches, while "myinvalid" does not, since
// the suffix needs a dot before it.
bool EndsWithInvalid(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!lower.empty() && lower.back() == '.') lower.pop_back();
  const std::string suffix = ".invalid";
  return lower == "invalid" ||
         (lower.size() > suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0);
}

bool IsLocalhost(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only the exact name with at most one trailing dot matches, in any case.
  return lower == "localhost" || lower == "localhost.";
}

}  // namespace

bool ParseDottedIPv4(const std::string& text, uint32_t* networkOrder) {
  unsigned char bytes[4];
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    size_t start = pos;
    unsigned value = 0;
    // At most three digits a part, so "0001.2.3.4" fails, while "010" is read as decimal 10.
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    if (pos == start || value > 255) return false;
    bytes[part] = static_cast<unsigned char>(value);
  }
  // Any text after the fourth part, such as "1.2.3.4.5" or a trailing space, is refused.
  if (pos != text.size()) return false;
  std::memcpy(networkOrder, bytes, 4);
  return true;
}

bool ResolveHostIPv4(const std::string& name, uint32_t* networkOrder) {
  // Reserved names are answered here, never sent to a resolver.
  if (EndsWithInvalid(name)) return false;
  if (IsLocalhost(name)) return ParseDottedIPv4("127.0.0.1", networkOrder);
  // A name with an embedded NUL is refused rather than cut short by c_str.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  // Limiting the lookup to one socket type keeps getaddrinfo from listing each address once a
  // type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  bool found = false;
  for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      *networkOrder = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
      found = true;
      break;
    }
  }
  freeaddrinfo(result);
  return found;
}

std::string FormatDottedIPv4(uint32_t networkOrder) {
  unsigned char bytes[4];
  // The bytes print in memory order, the reverse of ParseDottedIPv4.
  std::memcpy(bytes, &networkOrder, 4);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

}  // namespace platform
