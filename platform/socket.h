// Sockets on POSIX behind the calls the kit makes of Windows Sockets 1.1.
// Handles are created non-blocking and close-on-exec; a send never raises
// SIGPIPE. Failures return -1 (kSocketError) and leave the Winsock number
// in SocketGetLastError.
#pragma once
#include <cstdint>

namespace platform {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;  // all bits set
constexpr int kSocketError = -1;

enum SocketKind { kSocketStream, kSocketDatagram };

// The 16-byte IPv4 socket address: port and address in network order.
struct SockAddrIn {
  uint16_t family;
  uint16_t port;
  uint32_t address;
  uint8_t zero[8];
};
static_assert(sizeof(SockAddrIn) == 16, "the socket address is 16 bytes");
constexpr uint16_t kAfInet = 2;
constexpr uint16_t kAfUnspec = 0;

SocketHandle CreateSocket(SocketKind kind);
int CloseSocket(SocketHandle handle);

int SetSocketLingerOff(SocketHandle handle);
int SetSocketBroadcast(SocketHandle handle);
int SetSocketReuseAddress(SocketHandle handle);
int SetSocketNonBlocking(SocketHandle handle);

int BindSocket(SocketHandle handle, const SockAddrIn& address);
// A family of kAfUnspec dissolves a datagram socket's association.
int ConnectSocket(SocketHandle handle, const SockAddrIn& address);
// Bytes sent or received, or -1; a receive of 0 means the peer closed.
int SendSocket(SocketHandle handle, const void* data, int length);
int RecvSocket(SocketHandle handle, void* buffer, int size);

int GetSocketName(SocketHandle handle, SockAddrIn* address);
// The pending error of the socket (SO_ERROR) as a Winsock number, 0 for none.
int GetSocketPendingError(SocketHandle handle, int* winsockError);

}  // namespace platform
