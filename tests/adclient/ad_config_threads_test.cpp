/*
 * Writes two values into a scratch registry, then has three threads look them up through
 * AdConfigGetInt, AdConfigGetString and AdConfigGetBool while the main thread opens and closes the
 * ad configuration 200 times. A reader counts any result that is neither the stored value nor the
 * default.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "adclient/ad_config.h"
#include "adclient/registry_key.h"
#include "platform/file_system.h"
#include "platform/settings.h"
#include "tests/platform_store/scratch.h"

using namespace platform;

namespace {

// The game's thread opens and closes the key while manager threads look
// settings up: every lookup sees the registry value or the default, and
// ThreadSanitizer sees no race.
TEST(AdConfigThreadsTest, LookupsWhileTheKeyOpensAndCloses) {
  scratch::Folder folder;
  SetSettingOverride("QAV_REGISTRY", folder / "registry.reg");
  SetHostProgramPathOverride(folder / "game.bin");
  {
    // The key goes out of scope before any reader starts.
    RegistryKey key;
    ASSERT_TRUE(key.Open(AdConfigKeys::kRegistryKey, HKEY_LOCAL_MACHINE, true, true));
    ASSERT_TRUE(key.SetDWORD("ThreadRotation", 90));
    ASSERT_TRUE(key.SetString("ThreadServer", "ads.example"));
  }
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        int rotation = 0;
        AdConfigGetInt("ThreadRotation", 30, rotation);
        std::string server;
        AdConfigGetString("ThreadServer", "none", server);
        bool flag = true;
        // The bool result is never checked; this call only adds a third kind of lookup to the
        // race.
        AdConfigGetBool("ThreadServer", true, flag);
        if ((rotation != 90 && rotation != 30) || (server != "ads.example" && server != "none")) ++bad;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    AdConfigOpen();
    AdConfigClose();
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(0, bad.load());
  // Both overrides are undone so that later tests see the usual paths.
  SetHostProgramPathOverride("");
  ClearSettingOverride("QAV_REGISTRY");
}

}  // namespace
