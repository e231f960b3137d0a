/*
 * Holds, per socket handle, a queue of receive steps that RecvSocket takes one at a time through
 * TakeRecvStep. CloseSocket drops a handle's queue through ClearRecvScript. A global flag lets
 * both skip the lock until a script has ever been set.
 */
#include "platform/socket_script.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

namespace platform {
namespace {
std::mutex g_lock;
// Set by the first script and never cleared, so after that every receive and close takes the lock.
std::atomic<bool> g_any{false};

std::map<SocketHandle, std::deque<RecvStep>>& Scripts() {
  static std::map<SocketHandle, std::deque<RecvStep>> scripts;
  return scripts;
}
}  // namespace

void ScriptRecv(SocketHandle handle, std::vector<RecvStep> steps) {
  std::lock_guard<std::mutex> guard(g_lock);
  // A new script replaces whatever was left of the old one for that handle.
  Scripts()[handle] = std::deque<RecvStep>(steps.begin(), steps.end());
  g_any.store(true);
}

bool TakeRecvStep(SocketHandle handle, int* size, int* error) {
  if (!g_any.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Scripts().find(handle);
  if (it == Scripts().end() || it->second.empty()) return false;
  RecvStep step = it->second.front();
  it->second.pop_front();
  if (step.error != 0) {
    *error = step.error;
  } else if (step.maxBytes >= 0 && step.maxBytes < *size) {
    *size = step.maxBytes;
  }
  return true;
}

void ClearRecvScript(SocketHandle handle) {
  if (!g_any.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> guard(g_lock);
  Scripts().erase(handle);
}

}  // namespace platform
