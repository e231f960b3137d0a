// Several threads on one store: the ad client's manager and cache threads
// read and write the registry at the same time.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/settings.h"
#include "tests/platform_store/scratch.h"

using namespace platform;

namespace {

// Four threads each create 25 keys of their own under one Cache key, writing and reading a DWORD
// in each. Afterwards Cache must list exactly 4 × 25 = 100 subkeys, so no concurrent create was
// lost.
TEST(RegistryThreadsTest, ConcurrentWritersAndReadersLoseNothing) {
  scratch::Folder folder;
  SetSettingOverride("QAV_REGISTRY", folder / "registry.reg");
  constexpr int kThreads = 4;
  constexpr int kEntries = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) {
        // Each thread and index give a distinct name (t=2, i=7 gives ad2_7), so each of the 100
        // keys counted below is separate.
        std::string path = "Software\\QAV\\Bannerkit\\Cache\\ad" + std::to_string(t) + "_" + std::to_string(i);
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key, nullptr));
        DWORD when = static_cast<DWORD>(i);
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExA(key, "Request", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&when), sizeof when));
        DWORD back = 0;
        DWORD size = sizeof back;
        // The value is written as "Request" and read as "request", so this passes only if value
        // names match regardless of case.
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "request", nullptr, nullptr, reinterpret_cast<BYTE*>(&back), &size));
        EXPECT_EQ(when, back);
        RegCloseKey(key);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  HKEY cache = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\QAV\\Bannerkit\\Cache", 0, KEY_READ, &cache));
  char name[256];
  DWORD count = 0;
  // RegEnumKeyExA overwrites size with the name length, so size is reset before each call. The
  // loop stops at the first index that fails, which leaves count equal to the number of subkeys.
  for (DWORD size = sizeof name; RegEnumKeyExA(cache, count, name, &size, nullptr, nullptr, nullptr, nullptr) ==
                                 ERROR_SUCCESS;
       size = sizeof name) {
    ++count;
  }
  EXPECT_EQ(static_cast<DWORD>(kThreads * kEntries), count);
  RegCloseKey(cache);
  ClearSettingOverride("QAV_REGISTRY");
}

}  // namespace
