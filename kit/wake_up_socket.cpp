/*
 * Makes a UDP socket that ends a wait when written: bound to a system-chosen port and connected to
 * that port on 127.0.0.1.
 */
#include "kit/wake_up_socket.h"

#include "platform/debug_output.h"

namespace QAVAPI {

WakeUpSocket::WakeUpSocket() : socket_(new AsyncSocket(AsyncSocket::kUDP)) {
  socket_->Bind(0, false);
  socket_->Connect(SocketAddress::FromHostPort("127.0.0.1", socket_->GetLocalPort()));
  if (!Usable()) platform::OutputDebugStringA("QAVAPI: no wake-up socket; the socket thread waits in passes of 20 ms\n");
}

void WakeUpSocket::Signal() {
  static const unsigned char kByte = 1;
  socket_->Send(&kByte, 1, nullptr);
}

void WakeUpSocket::Drain() {
  unsigned char byte;
  // Loops until a receive fails, consuming every queued byte.
  while (socket_->Recv(&byte, 1, nullptr) == QS_Success) {
  }
}

}  // namespace QAVAPI
