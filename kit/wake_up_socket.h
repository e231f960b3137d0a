// Ends a socket thread's wait from another thread: a UDP socket connected
// to itself on the loopback, so a byte sent on it makes it readable. When
// no socket can be made (no descriptor left) it is unusable, says so on the
// debug output, and its thread must fall back to timed waits.
#pragma once
#include "kit/async_socket.h"

namespace QAVAPI {

class WakeUpSocket {
 public:
  WakeUpSocket();

  void Signal();
  // Reads every byte sent so far, so the next wait blocks again.
  void Drain();
  platform::SocketHandle Handle() { return socket_->GetHandle(); }
  bool Usable() { return Handle() != platform::kInvalidSocket; }

 private:
  SmartPtr<AsyncSocket> socket_;
};

}  // namespace QAVAPI
