// Socket errors as Winsock numbers: every failing socket call of the
// platform layer stores its errno, mapped, as the calling thread's last
// socket error, because the kit's status codes carry those numbers.
#pragma once

namespace platform {

enum : int {
  kWsaEInval = 10022,
  kWsaEWouldBlock = 10035,
  kWsaEInProgress = 10036,
  kWsaENotSock = 10038,
  kWsaEAddrNotAvail = 10049,
  kWsaVerNotSupported = 10092,
};

// The Winsock number for an errno value. One without a counterpart gives
// 10022 and its number is written to the debug output.
int WinsockErrorFromErrno(int err);

int SocketGetLastError();
void SocketSetLastError(int winsockError);
// Stores the mapped errno as the last error; returns -1 for the caller.
int SocketFailFromErrno(int err);

}  // namespace platform
