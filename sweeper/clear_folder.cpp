#include "sweeper/clear_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_system.h"
#include "sweeper/report.h"

namespace cachesweep {
namespace {

// A folder being emptied: its descriptor (-1 while parked), its identity,
// the path its messages name, and the entries still to do.
struct OpenFolder {
  int fd;
  std::string path;
  std::string name;  // in its parent, which removes it once it is empty
  std::vector<platform::FolderEntry> entries;
  size_t next = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

// Descriptors a walk keeps open at once, for the deepest levels; the ones
// nearer the top are parked and opened again from below, so depth is not
// bounded by the process's open-file limit.
constexpr size_t kOpenLevels = 64;

// Lists the folder open at folder.fd and notes its identity; false
// (descriptor closed) when it cannot.
bool Enter(OpenFolder& folder) {
  struct stat st;
  if (folder.fd >= 0 && fstat(folder.fd, &st) == 0 && platform::ListOpenFolder(folder.fd, folder.entries)) {
    folder.device = st.st_dev;
    folder.inode = st.st_ino;
    return true;
  }
  if (folder.fd >= 0) close(folder.fd);
  folder.fd = -1;
  return false;
}

// Opens a parked parent again through its child's "..": false when that is
// no longer the folder it was (it was moved away meanwhile).
bool Unpark(OpenFolder& parent, int childFd) {
  parent.fd = platform::OpenFolderAt(childFd, "..");
  struct stat st;
  if (parent.fd >= 0 && fstat(parent.fd, &st) == 0 && st.st_dev == parent.device && st.st_ino == parent.inode)
    return true;
  if (parent.fd >= 0) close(parent.fd);
  parent.fd = -1;
  return false;
}

// Empties the folder open at fd (taking the descriptor) whose messages name
// path. Depth-first without recursion.
void ClearOpenFolder(int fd, const std::string& path) {
  std::vector<OpenFolder> stack;
  stack.push_back(OpenFolder{fd, path, std::string(), {}});
  if (!Enter(stack.back())) return;
  size_t parked = 0;  // levels below this index have no descriptor
  while (!stack.empty()) {
    OpenFolder& top = stack.back();
    if (top.next == top.entries.size()) {
      if (stack.size() > 1 && stack[stack.size() - 2].fd < 0 && !Unpark(stack[stack.size() - 2], top.fd)) {
        // Its parent moved away: nothing more is done below it.
        for (const OpenFolder& level : stack) {
          if (level.fd >= 0) close(level.fd);
        }
        return;
      }
      if (parked == stack.size() - 1) --parked;
      const std::string done = top.path;
      const std::string name = top.name;
      close(top.fd);
      stack.pop_back();
      if (!stack.empty() && !platform::RemoveDirectoryAt(stack.back().fd, name.c_str()))
        ReportFolderFailure(done, errno);
      continue;
    }
    const platform::FolderEntry entry = top.entries[top.next++];
    const std::string entryPath = top.path + "/" + entry.name;
    if (!entry.isFolder) {
      ReportDeleting(entry.name);
      if (!platform::DeleteFileAt(top.fd, entry.name.c_str())) ReportFileFailure(entryPath, errno);
      continue;
    }
    if (entry.name == "." || entry.name == ".." || entry.name == "duskhollow") continue;
    OpenFolder child{platform::OpenFolderAt(top.fd, entry.name.c_str()), entryPath, entry.name, {}};
    if (Enter(child)) {
      stack.push_back(std::move(child));
      if (stack.size() - parked > kOpenLevels) {
        close(stack[parked].fd);
        stack[parked++].fd = -1;
      }
      continue;
    }
    // Left alone when it cannot be listed; its removal is still tried.
    if (!platform::RemoveDirectoryAt(top.fd, entry.name.c_str())) ReportFolderFailure(entryPath, errno);
  }
}

}  // namespace

void ClearFolder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) ClearOpenFolder(fd, path);
}

void ClearAndRemoveFolder(const std::string& base, const std::string& relative) {
  const std::string path = base + relative;
  int parent = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    ReportFolderFailure(path, errno);
    return;
  }
  size_t start = 0;
  for (size_t slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
    int next = platform::OpenFolderAt(parent, relative.substr(start, slash - start).c_str());
    if (next < 0) {
      // A link on the way is no folder of the install folder's.
      ReportFolderFailure(path, errno == ELOOP ? ENOTDIR : errno);
      close(parent);
      return;
    }
    close(parent);
    parent = next;
  }
  const std::string name = relative.substr(start);
  int fd = platform::OpenFolderAt(parent, name.c_str());
  if (fd >= 0) ClearOpenFolder(fd, path);
  if (!platform::RemoveDirectoryAt(parent, name.c_str())) ReportFolderFailure(path, errno);
  close(parent);
}

void RemoveFolder(const std::string& path) {
  if (!platform::RemoveDirectoryA(path.c_str())) ReportFolderFailure(path, errno);
}

}  // namespace cachesweep
