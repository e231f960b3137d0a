#include "adclient/ad_cache_folder.h"

#include "adclient/path_util.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"

namespace {

// A file can be made in the folder, made first when missing: anything else
// at its path (a file, a folder of someone else's, a dangling link) would
// make every add fail.
bool CanMakeFileIn(const std::string& folder) {
  std::string probe;
  if (!MakeFolders(folder + "/") || !MakeNewFileIn(folder + "/", "probe", probe)) return false;
  platform::DeleteFileA(probe.c_str());
  return true;
}

void Say(const std::string& text) { platform::OutputDebugStringA(("Bannerkit: " + text + "\n").c_str()); }

}  // namespace

bool ChooseAdCacheFolder(std::string& folder) {
  std::string host;
  std::string program = platform::HostProgramPath();
  if (!GetHostProgramFolder(host) || !CutToFileName(program) || program.empty()) return false;
  const std::string inProgramFolder = host + "AdCache";
  const std::string inUserFolder =
      platform::UserBaseFolder("XDG_CACHE_HOME", ".cache") + "/qav/" + program + "/AdCache";
  for (const std::string& chosen : {inProgramFolder, inUserFolder}) {
    if (CanMakeFileIn(chosen)) {
      Say("ad cache in " + chosen);
      folder = chosen;
      return true;
    }
  }
  Say("no ad cache: no file can be made in " + inProgramFolder + " nor in " + inUserFolder);
  return false;
}
