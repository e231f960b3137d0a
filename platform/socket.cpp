/*
 * Maps the kit's socket calls onto POSIX sockets. Each call first checks SocketLibraryReady,
 * except CloseSocket, which closes even after clean-up. Each failure is turned into a Winsock
 * number by SocketFailFromErrno or SocketSetLastError and returns -1. Addresses pass through
 * ToNative and back with port and address left in network order. Receives consult the test script
 * of socket_script before touching the socket.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket_error.h"
#include "platform/socket_library.h"
#include "platform/socket_script.h"

namespace platform {
namespace {

// Any family but kAfInet becomes AF_UNSPEC, the value ConnectSocket relies on to dissolve a
// datagram association.
sockaddr_in ToNative(const SockAddrIn& in) {
  sockaddr_in out;
  std::memset(&out, 0, sizeof out);
  out.sin_family = in.family == kAfInet ? AF_INET : AF_UNSPEC;
  out.sin_port = in.port;
  out.sin_addr.s_addr = in.address;
  return out;
}

// Every option setter shares this path, so each fails with 10093 before the library is started.
int SetOption(SocketHandle handle, int level, int name, const void* value, socklen_t size) {
  if (!SocketLibraryReady()) return kSocketError;
  if (setsockopt(handle, level, name, value, size) != 0) return SocketFailFromErrno(errno);
  return 0;
}

}  // namespace

SocketHandle CreateSocket(SocketKind kind) {
  if (!SocketLibraryReady()) return kInvalidSocket;
  int type = kind == kSocketStream ? SOCK_STREAM : SOCK_DGRAM;
  int protocol = kind == kSocketStream ? IPPROTO_TCP : IPPROTO_UDP;
  // Always an IPv4 socket; the kind picks only TCP stream or UDP datagram.
  int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    SocketFailFromErrno(errno);
    return kInvalidSocket;
  }
  return fd;
}

int CloseSocket(SocketHandle handle) {
  // A negative handle fails with 10038 at once, and close is never called on it.
  if (handle < 0) {
    SocketSetLastError(kWsaENotSock);
    return kSocketError;
  }
  ClearRecvScript(handle);
  // Waits of other threads on this handle end now, as they do on the
  // platform; close alone would leave a poll() on it waiting.
  shutdown(handle, SHUT_RDWR);
  // The descriptor is released even after clean-up: the platform has closed
  // it by then, and a leak would outlive the library.
  int rc = close(handle);
  // Readiness is checked only after close, so the descriptor is released whether or not the
  // library is still started.
  if (!SocketLibraryReady()) return kSocketError;
  // An interrupted close counts as success here.
  if (rc != 0 && errno != EINTR) return SocketFailFromErrno(errno);
  return 0;
}

int SetSocketLingerOff(SocketHandle handle) {
  // Lingering off: close returns at once rather than waiting for unsent data.
  linger value{0, 0};
  return SetOption(handle, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

int SetSocketBroadcast(SocketHandle handle) {
  int on = 1;
  return SetOption(handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

int SetSocketReuseAddress(SocketHandle handle) {
  int on = 1;
  return SetOption(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

int SetSocketNonBlocking(SocketHandle handle) {
  if (!SocketLibraryReady()) return kSocketError;
  int flags = fcntl(handle, F_GETFL);
  // The existing flags are kept and only O_NONBLOCK is added; a failure of either fcntl call maps
  // its errno.
  if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) return SocketFailFromErrno(errno);
  return 0;
}

int BindSocket(SocketHandle handle, const SockAddrIn& address) {
  if (!SocketLibraryReady()) return kSocketError;
  sockaddr_in native = ToNative(address);
  if (bind(handle, reinterpret_cast<const sockaddr*>(&native), sizeof native) != 0) {
    return SocketFailFromErrno(errno);
  }
  return 0;
}

int ConnectSocket(SocketHandle handle, const SockAddrIn& address) {
  if (!SocketLibraryReady()) return kSocketError;
  // The wildcard address or port is no target here, as on the platform; an
  // unspecified family only dissolves a datagram association.
  bool unspecified = address.family == kAfUnspec;
  int type = 0;
  socklen_t size = sizeof type;
  // The socket type is fetched only for an unspecified family, since only that case depends on it.
  if (unspecified && getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return SocketFailFromErrno(errno);
  if ((unspecified && type != SOCK_DGRAM) || (!unspecified && (address.address == 0 || address.port == 0))) {
    SocketSetLastError(kWsaEAddrNotAvail);
    return kSocketError;
  }
  sockaddr_in native = ToNative(address);
  if (connect(handle, reinterpret_cast<const sockaddr*>(&native), sizeof native) != 0) {
    return SocketFailFromErrno(errno);
  }
  return 0;
}

int SendSocket(SocketHandle handle, const void* data, int length) {
  if (!SocketLibraryReady()) return kSocketError;
  if (length < 0) {
    SocketSetLastError(kWsaEInval);
    return kSocketError;
  }
  ssize_t sent;
  // Retried on EINTR, so a signal never surfaces as an error; MSG_NOSIGNAL keeps a closed peer
  // from raising SIGPIPE.
  do {
    sent = send(handle, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return SocketFailFromErrno(errno);
  return static_cast<int>(sent);
}

int RecvSocket(SocketHandle handle, void* buffer, int size) {
  if (!SocketLibraryReady()) return kSocketError;
  if (size < 0) {
    SocketSetLastError(kWsaEInval);
    return kSocketError;
  }
  int scriptedError = 0;
  // A scripted error fails the call without reading; a step without one may have lowered size, so
  // the real recv below reads fewer bytes.
  if (TakeRecvStep(handle, &size, &scriptedError) && scriptedError != 0) {
    SocketSetLastError(scriptedError);
    return kSocketError;
  }
  ssize_t got;
  do {
    got = recv(handle, buffer, static_cast<size_t>(size), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return SocketFailFromErrno(errno);
  return static_cast<int>(got);
}

int GetSocketName(SocketHandle handle, SockAddrIn* address) {
  if (!SocketLibraryReady()) return kSocketError;
  sockaddr_in native;
  socklen_t size = sizeof native;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&native), &size) != 0) return SocketFailFromErrno(errno);
  // The whole 16-byte structure is zeroed first, so its padding bytes never carry stale data.
  std::memset(address, 0, sizeof *address);
  address->family = native.sin_family == AF_INET ? kAfInet : kAfUnspec;
  address->port = native.sin_port;
  address->address = native.sin_addr.s_addr;
  return 0;
}

int GetSocketPendingError(SocketHandle handle, int* winsockError) {
  if (!SocketLibraryReady()) return kSocketError;
  int err = 0;
  socklen_t size = sizeof err;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &err, &size) != 0) return SocketFailFromErrno(errno);
  *winsockError = err == 0 ? 0 : WinsockErrorFromErrno(err);
  return 0;
}

}  // namespace platform
