/*
 * File and path helpers working on '/' paths.
 */
#include "adclient/path_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/file_system.h"
#include "platform/regular_file.h"

bool GetHostProgramFolder(std::string& out) {
  std::string path = platform::HostProgramPath();
  if (path.empty()) return false;
  // out is written only after the folder was found, so a failure leaves it unchanged.
  if (!CutToFolder(path)) return false;
  out = path;
  return true;
}

bool CutToFolder(std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  // The slash is kept: "/a/b/c.txt" becomes "/a/b/".
  path.resize(slash + 1);
  return true;
}

bool CutToFileName(std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  // "/a/b/c.txt" becomes "c.txt".
  path.erase(0, slash + 1);
  return true;
}

bool PathExists(const std::string& path) { return !path.empty() && platform::PathIsPresent(path); }

bool MakeFolders(const std::string& filePath) {
  std::string folder = filePath;
  if (!CutToFolder(folder) || folder.empty()) return false;
  if (PathExists(folder)) return true;
  // The search starts at 1 so an absolute path's leading '/' yields no empty prefix; "/a/b/" tries
  // "/a", then "/a/b".
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    std::string prefix = folder.substr(0, slash);
    if (prefix.empty() || PathExists(prefix)) continue;
    // EEXIST is accepted, as the folder may have appeared since the check.
    if (!platform::CreateDirectoryA(prefix.c_str()) && errno != EEXIST) return false;
  }
  return PathExists(folder);
}

bool SaveStringToFile(const std::string& path, std::string_view data) {
  if (path.empty() || !MakeFolders(path)) return false;
  int fd = platform::OpenRegularFileForWrite(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return false;
  bool whole = platform::WriteWholeAt(fd, data, 0);
  bool closed = close(fd) == 0;
  // A short write or a failed close removes the file, so no partial file remains.
  if (!whole || !closed) {
    platform::DeleteFileA(path.c_str());
    return false;
  }
  return true;
}

bool MakeTempFile(const std::string& prefix, std::string& path) {
  std::string folder = platform::PrivateTempFolder();
  return !folder.empty() && MakeNewFileIn(folder, prefix, path);
}

bool MakeNewFileIn(const std::string& folder, const std::string& prefix, std::string& path) {
  // Shared by every call and atomic, so concurrent callers get distinct numbers.
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // E.g. folder "/t/", prefix "ad", pid 1234 and serial 0 give "/t/ad1234-0.tmp".
    std::string candidate = folder + prefix + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".tmp";
    if (platform::CreateNewFile(candidate)) {
      path = candidate;
      return true;
    }
    // Only a name already taken leads to another attempt, at most 100 in all.
    if (errno != EEXIST) return false;
  }
  return false;
}
