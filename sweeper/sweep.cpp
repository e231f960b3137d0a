/*
 * Reads `OPERATION EDITION`, both compared case-insensitively, looks up that edition's install
 * folder and clears the folders the operation names under it. Too few arguments, an unknown
 * edition or no install folder return 0 before anything is deleted.
 */
#include "sweeper/sweep.h"

#include <cerrno>
#include <string>

#include "platform/file_system.h"
#include "sweeper/clear_folder.h"
#include "sweeper/install_folder.h"
#include "sweeper/report.h"

namespace cachesweep {
namespace {

std::string Lower(const char* text) {
  std::string out = text;
  for (char& c : out) {
    // Only ASCII letters are lowered; other bytes stay as given.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

int RunCachesweep(int argc, const char* const* argv) {
  if (argc < 3) return 0;
  const std::string operation = Lower(argv[1]);
  const std::string edition = Lower(argv[2]);
  const char* key = edition == "-g" ? kGameKey : edition == "-p" ? kPreviewKey : nullptr;
  if (key == nullptr) return 0;
  const std::optional<std::string> found = FindInstallFolder(key);
  if (!found) return 0;
  const std::string& install = *found;

  if (operation == "-proto") {
    ClearAndRemoveFolder(install, "data/proto");
    ClearAndRemoveFolder(install, "data/players");
    ClearAndRemoveFolder(install, "data");
  }
  if (operation == "-save") ClearAndRemoveFolder(install, "modules/duskhollow");
  if (operation == "-mod") ClearAndRemoveFolder(install, "modules");
  // Tried for every operation, even an unknown one. install ends in '/', so the name is appended
  // directly.
  const std::string config = install + "Duskhollow.cfg";
  if (!platform::DeleteFileA(config.c_str())) ReportConfigFailure(config, errno);
  if (operation == "-root") {
    ClearFolder(install);
    RemoveFolder(install);
  }
  return 0;
}

}  // namespace cachesweep
