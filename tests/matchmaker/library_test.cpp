// Each shared library (MM_LIBRARY_PATH: liblobbylink.so, or liblobbyhub.so
// with MM_TEST_LOBBYHUB) loaded the way a game loads it, and unloaded while
// still running: the unload stops the library's threads.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "matchmaker/matchmaker_records.h"
#include "tests/peers/dir_server.h"

namespace {

std::set<std::string> Threads() {
  std::set<std::string> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return ids;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ids.insert(entry->d_name);
  }
  closedir(tasks);
  return ids;
}

// Threads in now that were not in before.
std::set<std::string> Added(const std::set<std::string>& before, const std::set<std::string>& now) {
  std::set<std::string> added;
  for (const std::string& id : now) {
    if (!before.count(id)) added.insert(id);
  }
  return added;
}

template <typename F>
F Find(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

TEST(LibraryTest, UnloadWhileRunningStopsTheLibrary) {
  peers::DirServer directory;
  directory.AddDirectory(u"/QuarnServers");
  directory.AddDirectory(u"/QuarnServers/Auth");
  // Taken once the server (and any sanitizer helper thread) runs.
  std::set<std::string> threadsBefore = Threads();
  std::string servers = directory.Address();
  matchmaker_init_info info = {};
  info.product = "Duskhollow";
  info.server_list = servers.c_str();

  void* library = dlopen(MM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  auto init = Find<int (*)(const matchmaker_init_info*)>(library, "matchmaker_init");
  auto ping = Find<int (*)()>(library, "matchmaker_ping");
  ASSERT_NE(nullptr, init);
  ASSERT_NE(nullptr, ping);
  EXPECT_EQ(nullptr, dlsym(library, "mm_trace")) << "internal functions stay inside";
#ifdef MM_TEST_LOBBYHUB
  EXPECT_NE(nullptr, dlsym(library, "matchmaker_reset"));
  EXPECT_EQ(nullptr, dlsym(library, "matchmaker_is_active"));
  // A second start is refused while the first runs.
  auto isActive = [&] { return init(&info) == 0 ? 1 : 0; };
#else
  auto isActive = Find<int (*)()>(library, "matchmaker_is_active");
  ASSERT_NE(nullptr, isActive);
#endif

  ASSERT_EQ(1, init(&info));
  EXPECT_EQ(1, isActive());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int result;
  do {
    result = ping();
  } while (result == 2 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(0, result);
  EXPECT_FALSE(Added(threadsBefore, Threads()).empty()) << "the kit's threads run";

  // The game unloads the library without calling matchmaker_exit.
  ASSERT_EQ(0, dlclose(library));
  EXPECT_EQ(nullptr, dlopen(MM_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD)) << "the library stayed loaded";
  directory.Stop();
  EXPECT_TRUE(Added(threadsBefore, Threads()).empty()) << "a thread of the library outlived it";
}

}  // namespace
