#include "platform/socket_library.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<int> g_startups{0};
}  // namespace

int SocketStartup(uint16_t) {
  g_startups.fetch_add(1);
  return 0;
}

int SocketCleanup() {
  int count = g_startups.load();
  while (count > 0 && !g_startups.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? 0 : kWsaNotInitialised;
}

bool SocketLibraryStarted() { return g_startups.load() > 0; }

}  // namespace platform
