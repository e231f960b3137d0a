/*
 * Keeps a process-wide count of start-ups that clean-ups take back one at a time. Socket calls go
 * through SocketLibraryReady, which fails with 10093 while the count is zero.
 */
#include "platform/socket_library.h"

#include <atomic>

#include "platform/socket_error.h"

namespace platform {
namespace {
std::atomic<int> g_startups{0};
}  // namespace

int SocketStartup(uint16_t version) {
  if ((version & 0xFF) == 0) {
    SocketSetLastError(kWsaVerNotSupported);
    return kWsaVerNotSupported;
  }
  g_startups.fetch_add(1);
  return 0;
}

int SocketCleanup() {
  int count = g_startups.load();
  // The compare-exchange loop never takes the count below zero, even when clean-ups race: with the
  // count at 0 the loop ends and the call fails with 10093.
  while (count > 0 && !g_startups.compare_exchange_weak(count, count - 1)) {
  }
  if (count > 0) return 0;
  SocketSetLastError(kWsaNotInitialised);
  return kWsaNotInitialised;
}

bool SocketLibraryStarted() { return g_startups.load() > 0; }

bool SocketLibraryReady() {
  if (SocketLibraryStarted()) return true;
  SocketSetLastError(kWsaNotInitialised);
  return false;
}

}  // namespace platform
