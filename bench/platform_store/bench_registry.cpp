// Costs of the registry store with an ad cache index of a typical size:
// a query checks the file for changes, a set rewrites the whole file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "platform/settings.h"

using namespace platform;

namespace {

class Store {
 public:
  explicit Store(int entries) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qavbench-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    SetSettingOverride("QAV_REGISTRY", folder_ + "/registry.reg");
    for (int i = 0; i < entries; ++i) {
      HKEY key = Create("Software\\QAV\\Bannerkit\\Cache\\ad" + std::to_string(i) + ".gif");
      std::string path = "/home/player/game/AdCache/gif/ad" + std::to_string(i) + ".gif";
      RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>(path.size() + 1));
      DWORD when = 1700000000u + static_cast<DWORD>(i);
      RegSetValueExA(key, "DownLoad", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&when), sizeof when);
      RegSetValueExA(key, "Request", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&when), sizeof when);
      RegCloseKey(key);
    }
  }
  ~Store() {
    ClearSettingOverride("QAV_REGISTRY");
    std::filesystem::remove_all(folder_);
  }
  static HKEY Create(const std::string& path) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
  }

 private:
  std::string folder_;
};

void BM_QueryDword(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)));
  HKEY key = Store::Create("Software\\QAV\\Bannerkit\\Cache\\ad0.gif");
  for (auto _ : state) {
    DWORD value = 0;
    DWORD size = sizeof value;
    benchmark::DoNotOptimize(
        RegQueryValueExA(key, "Request", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size));
  }
  RegCloseKey(key);
}
BENCHMARK(BM_QueryDword)->Arg(100)->Arg(1000);

void BM_SetDword(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)));
  HKEY key = Store::Create("Software\\QAV\\Bannerkit\\Cache\\ad0.gif");
  DWORD value = 0;
  for (auto _ : state) {
    ++value;
    benchmark::DoNotOptimize(
        RegSetValueExA(key, "Request", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
  }
  RegCloseKey(key);
}
BENCHMARK(BM_SetDword)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
