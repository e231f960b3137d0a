#include "platform/socket_wait.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/event.h"
#include "platform/socket_error.h"
#include "platform/socket_library.h"

namespace platform {
namespace {

int PollTimeout(uint32_t ms) {
  if (ms == kInfinite) return -1;
  return ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

short PollEvents(unsigned want) {
  short events = 0;
  if (want & kWaitRead) events |= POLLIN;
  if (want & kWaitWrite) events |= POLLOUT;
  if (want & kWaitExcept) events |= POLLPRI;
  return events;
}

// Errors and hang-ups wake readers and writers so that their next call sees
// the failure; an error is also what the platform reports as an exception
// on a failed connect.
unsigned ReadyKinds(unsigned want, short revents) {
  unsigned ready = 0;
  if (revents & POLLNVAL) return want;
  if (revents & (POLLIN | POLLHUP | POLLERR)) ready |= kWaitRead;
  if (revents & (POLLOUT | POLLHUP | POLLERR)) ready |= kWaitWrite;
  if (revents & (POLLPRI | POLLERR)) ready |= kWaitExcept;
  return ready & want;
}

}  // namespace

int WaitSockets(SocketWait* entries, size_t count, uint32_t ms) {
  if (!SocketLibraryReady()) return kSocketError;
  std::vector<pollfd> fds(count);
  bool invalid = false;
  for (size_t i = 0; i < count; ++i) {
    invalid = invalid || entries[i].handle < 0;
    entries[i].ready = 0;
    fds[i].fd = entries[i].handle;
    fds[i].events = PollEvents(entries[i].want);
    fds[i].revents = 0;
  }
  int rc = poll(fds.data(), fds.size(), invalid ? 0 : PollTimeout(ms));
  if (rc < 0) {
    // An interrupted wait simply ends; callers wait again if they must.
    if (errno == EINTR) return 0;
    return SocketFailFromErrno(errno);
  }
  int ready = 0;
  for (size_t i = 0; i < count; ++i) {
    // poll() skips negative descriptors; a handle closed before the wait
    // must still wake its user.
    short revents = entries[i].handle < 0 ? POLLNVAL : fds[i].revents;
    entries[i].ready = ReadyKinds(entries[i].want, revents);
    if (entries[i].ready != 0) ++ready;
  }
  return ready;
}

int WaitSocket(SocketHandle handle, unsigned want, uint32_t ms) {
  SocketWait entry{handle, want, 0};
  int rc = WaitSockets(&entry, 1, ms);
  if (rc < 0) return rc;
  return static_cast<int>(entry.ready);
}

}  // namespace platform
