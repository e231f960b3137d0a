// Readiness waits on sockets, built on poll() so that any descriptor number
// can be waited on and any number of sockets at once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace platform {

enum : unsigned { kWaitRead = 1, kWaitWrite = 2, kWaitExcept = 4 };

struct SocketWait {
  SocketHandle handle;
  unsigned want;   // kWait* bits
  unsigned ready;  // filled in: the wanted kinds that are ready
};

// Waits up to ms (0 polls, kInfinite waits without limit) until one entry
// is ready. Returns the number of ready entries, 0 when none, -1 on error.
// A closed or invalid handle counts as ready for every kind it wants, so
// its user finds out by its next call.
int WaitSockets(SocketWait* entries, size_t count, uint32_t ms);

// The same for one socket: the ready kinds, 0 when none, -1 on error.
int WaitSocket(SocketHandle handle, unsigned want, uint32_t ms);

}  // namespace platform
