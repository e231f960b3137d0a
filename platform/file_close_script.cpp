/*
 * Keeps the set of names whose next close is scripted to fail. ScriptCloseFailure adds a name, and
 * TakeCloseFailure removes it once, so each scripting fails one close. Adding a name twice before
 * it is taken still fails only one close.
 */
#include "platform/file_close_script.h"

#include <atomic>
#include <mutex>
#include <set>

namespace platform {
namespace {
std::mutex g_lock;
std::atomic<bool> g_any{false};

std::set<std::string>& Scripted() {
  static std::set<std::string> names;
  return names;
}
}  // namespace

void ScriptCloseFailure(const std::string& name) {
  std::lock_guard<std::mutex> guard(g_lock);
  Scripted().insert(name);
  g_any.store(true);
}

bool TakeCloseFailure(const std::string& name) {
  // The flag lets the common case, where nothing was ever scripted, skip the lock. It stays true
  // once set.
  if (!g_any.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Scripted().find(name);
  if (it == Scripted().end()) return false;
  Scripted().erase(it);
  return true;
}

}  // namespace platform
