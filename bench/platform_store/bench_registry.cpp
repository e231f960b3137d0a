// Costs of the registry store with an ad cache index of a typical size:
// a query checks the file for changes, a set writes the change; and the
// load of a large store, whatever order its keys come in.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "platform/registry_text.h"
#include "platform/settings.h"

using namespace platform;

namespace {

// A store file of the given number of cache entries, written directly.
class Store {
 public:
  explicit Store(int entries) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qavbench-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    SetSettingOverride("QAV_REGISTRY", folder_ + "/registry.reg");
    std::string text;
    char line[256];
    for (int i = 0; i < entries; ++i) {
      unsigned when = 1700000000u + static_cast<unsigned>(i);
      std::snprintf(line, sizeof line,
                    "[HKEY_LOCAL_MACHINE\\Software\\QAV\\Bannerkit\\Cache\\ad%d.gif]\n"
                    "\"Name\"=\"/home/player/game/AdCache/gif/ad%d.gif\"\n"
                    "\"DownLoad\"=dword:%08x\n\"Request\"=dword:%08x\n",
                    i, i, when, when);
      text += line;
    }
    FILE* file = std::fopen((folder_ + "/registry.reg").c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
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
BENCHMARK(BM_QueryDword)->Arg(100)->Arg(1000)->Arg(10000);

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
BENCHMARK(BM_SetDword)->Arg(100)->Arg(1000)->Arg(10000);

// range(0) keys, ascending when range(1) is 1, else descending.
void BM_ParseStore(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  std::string text;
  char line[96];
  for (int n = 0; n < keys; ++n) {
    int i = state.range(1) ? n : keys - 1 - n;
    std::snprintf(line, sizeof line, "[HKEY_LOCAL_MACHINE\\Software\\Many\\k%07d]\n\"v\"=dword:%08x\n", i, i);
    text += line;
  }
  for (auto _ : state) {
    RegistryTree tree;
    std::string error;
    benchmark::DoNotOptimize(ParseRegistryText(text, tree, error));
  }
}
BENCHMARK(BM_ParseStore)->Args({100000, 1})->Args({100000, 0})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
