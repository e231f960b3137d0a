// liblobbylink.so loaded the way a game loads it, and unloaded while still
// running: the unload stops the library's threads.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "matchmaker/matchmaker.h"
#include "tests/peers/dir_server.h"

namespace {

int ThreadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

template <typename F>
F Find(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

TEST(LibraryTest, UnloadWhileRunningStopsTheLibrary) {
  int threadsBefore = ThreadCount();
  peers::DirServer directory;
  directory.AddDirectory(u"/QuarnServers");
  directory.AddDirectory(u"/QuarnServers/Auth");

  void* library = dlopen(LOBBYLINK_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  auto init = Find<int (*)(const matchmaker_init_info*)>(library, "matchmaker_init");
  auto ping = Find<int (*)()>(library, "matchmaker_ping");
  auto isActive = Find<int (*)()>(library, "matchmaker_is_active");
  ASSERT_NE(nullptr, init);
  ASSERT_NE(nullptr, ping);
  ASSERT_NE(nullptr, isActive);
  EXPECT_EQ(nullptr, dlsym(library, "mm_trace")) << "internal functions stay inside";

  std::string servers = directory.Address();
  matchmaker_init_info info = {};
  info.product = "Duskhollow";
  info.server_list = servers.c_str();
  ASSERT_EQ(1, init(&info));
  EXPECT_EQ(1, isActive());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int result;
  do {
    result = ping();
  } while (result == 2 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(0, result);
  EXPECT_GT(ThreadCount(), threadsBefore) << "the kit's threads run";

  // The game unloads the library without calling matchmaker_exit.
  ASSERT_EQ(0, dlclose(library));
  EXPECT_EQ(nullptr, dlopen(LOBBYLINK_PATH, RTLD_NOW | RTLD_NOLOAD)) << "the library stayed loaded";
  directory.Stop();
  EXPECT_EQ(threadsBefore, ThreadCount());
}

}  // namespace
