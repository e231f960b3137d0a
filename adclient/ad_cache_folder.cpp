#include "adclient/ad_cache_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include "adclient/path_util.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"

namespace {

bool CanWrite(const std::string& folder) {
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

void Say(const std::string& text) { platform::OutputDebugStringA(("Bannerkit: " + text + "\n").c_str()); }

}  // namespace

bool ChooseAdCacheFolder(std::string& folder) {
  std::string host;
  std::string program = platform::HostProgramPath();
  if (!GetHostProgramFolder(host) || !CutToFileName(program) || program.empty()) return false;
  std::string chosen = host + "AdCache";
  // The cache folder itself once it is there, else the folder it is made in.
  if (!CanWrite(PathExists(chosen) ? chosen : host)) {
    chosen = platform::UserBaseFolder("XDG_CACHE_HOME", ".cache") + "/qav/" + program + "/AdCache";
    if (!MakeFolders(chosen + "/")) {
      Say("no ad cache: " + host + " cannot be written and " + chosen + " cannot be made");
      return false;
    }
  }
  Say("ad cache in " + chosen);
  folder = chosen;
  return true;
}
