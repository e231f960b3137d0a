#include "sweeper/clear_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/file_system.h"
#include "sweeper/report.h"

namespace cachesweep {

void RemoveFolder(const std::string& path) {
  if (!platform::RemoveDirectoryA(path.c_str())) ReportFolderFailure(path, errno);
}

bool PassesThroughLink(const std::string& base, const std::string& relative) {
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
    struct stat st;
    if (lstat((base + relative.substr(0, slash)).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

void ClearFolder(const std::string& base, const std::string& relative) {
  if (PassesThroughLink(base, relative)) return;
  // With an empty relative path the names below get a doubled '/', which
  // the system accepts; the paths keep the form they always had.
  const std::string folder = base + relative;
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, entries)) return;
  for (const auto& entry : entries) {
    if (entry.isFolder) {
      if (entry.name == "." || entry.name == ".." || entry.name == "duskhollow") continue;
      ClearFolder(folder + "/", entry.name);
      RemoveFolder(folder + "/" + entry.name);
    } else {
      ReportDeleting(entry.name);
      std::string path = folder + "/" + entry.name;
      if (!platform::DeleteFileA(path.c_str())) ReportFileFailure(path, errno);
    }
  }
}

}  // namespace cachesweep
