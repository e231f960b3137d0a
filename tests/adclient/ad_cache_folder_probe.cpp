// Run from a copy placed where a test wants the host program to be: chooses
// the ad cache folder as the ad client does, puts one file into the cache
// there, and prints the debug output and the cached file's path.
#include <cstdio>
#include <string>

#include "adclient/ad_cache_folder.h"
#include "adclient/ad_cache_manager.h"
#include "adclient/path_util.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"

int main() {
  platform::SetDebugOutputSink([](const std::string& text) { std::fputs(text.c_str(), stdout); });
  std::string folder;
  if (!ChooseAdCacheFolder(folder)) return 1;
  const std::string download = platform::PrivateTempFolder() + "banner.png";
  if (!SaveStringToFile(download, "picture bytes")) return 2;
  AdCacheManager cache(folder, 0, 3600, 0);
  std::string cached;
  if (!cache.Add(download) || !cache.Lookup("banner.png", cached)) return 3;
  std::printf("cached %s\n", cached.c_str());
  return 0;
}
