// A plain blocking loopback client for checking the test servers themselves
// without the kit: sends one request and reads the reply to the close.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace httptest {

inline std::string RawExchange(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char block[4096];
    ssize_t got;
    while ((got = ::recv(fd, block, sizeof block, 0)) > 0) reply.append(block, static_cast<size_t>(got));
  }
  ::close(fd);
  return reply;
}

// The number of the reply's status line, or -1.
inline int StatusOf(const std::string& reply) {
  if (reply.compare(0, 5, "HTTP/") != 0) return -1;
  const size_t blank = reply.find(' ');
  return blank == std::string::npos ? -1 : std::atoi(reply.c_str() + blank + 1);
}

inline std::string BodyOf(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

}  // namespace httptest
