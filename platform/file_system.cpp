/*
 * Wraps POSIX calls for the platform's file helpers: listing folders, deleting, moving and copying
 * files, and finding the program, current, private temporary and per-user folders. Each helper
 * reports failure as false or an empty string, with errno as the failing call left it or as set
 * here. SavedErrno keeps errno across the closes that follow a failure. Moves use a rename that
 * does not replace and fall back to a copy only across file systems. Copies are written to a
 * temporary file beside the target and renamed into place.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/regular_file.h"

namespace platform {
namespace {

std::mutex g_hostLock;
std::string& HostOverride() {
  static std::string path;
  return path;
}

// Keeps errno of the failure it reports across the clean-up after it.
class SavedErrno {
 public:
  // The constructor captures errno and the destructor writes it back, so the closes in between
  // cannot change what the caller sees.
  SavedErrno() : value_(errno) {}
  ~SavedErrno() { errno = value_; }

 private:
  int value_;
};

bool RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // EINVAL or ENOSYS means the no-replace flag is unsupported. Any other error, such as EEXIST, is
  // reported as it is.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link cannot replace either.
  if (link(from, to) != 0) return false;
  unlink(from);
  return true;
}

// Calls interrupted by a signal are retried, and short writes loop until the whole block is
// written. A write of zero bytes counts as a failure.
bool CopyBytes(int in, int out) {
  char buf[65536];
  while (true) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

}  // namespace

int OpenFolderAt(int folderFd, const char* name) {
  return openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool ListOpenFolder(int folderFd, std::vector<FolderEntry>& entries) {
  entries.clear();
  // closedir closes the descriptor it was given, so listing works on a duplicate and the caller's
  // folderFd stays open.
  int fd = dup(folderFd);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    SavedErrno keep;
    close(fd);
    return false;
  }
  // A duplicate shares the position of any earlier listing.
  rewinddir(dir);
  // readdir returns null both at the end and on an error, so errno is cleared before each call to
  // tell the two apart.
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    bool isFolder = entry->d_type == DT_DIR;
    // When the file system gives no type, fstatat decides without following links, so a link to a
    // folder does not count as a folder.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      isFolder = fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(FolderEntry{entry->d_name, isFolder});
    errno = 0;
  }
  bool ok = errno == 0;
  SavedErrno keep;
  closedir(dir);
  return ok;
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  int fd = OpenFolderAt(AT_FDCWD, folder.c_str());
  if (fd < 0) return false;
  bool ok = ListOpenFolder(fd, entries);
  SavedErrno keep;
  close(fd);
  return ok;
}

bool DeleteFileAt(int folderFd, const char* name) {
  struct stat st;
  if (fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // A regular file without the owner's write bit is refused with EACCES. Only the mode bits are
  // checked, not who owns the file.
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
    errno = EACCES;
    return false;
  }
  return unlinkat(folderFd, name, 0) == 0;
}

bool DeleteFileA(const char* path) { return DeleteFileAt(AT_FDCWD, path); }

bool RemoveDirectoryAt(int folderFd, const char* name) { return unlinkat(folderFd, name, AT_REMOVEDIR) == 0; }

bool RemoveDirectoryA(const char* path) { return RemoveDirectoryAt(AT_FDCWD, path); }

// The 0777 mode is reduced by the process umask.
bool CreateDirectoryA(const char* path) { return mkdir(path, 0777) == 0; }

bool MoveFileA(const char* from, const char* to) {
  if (RenameNoReplace(from, to)) return true;
  // Only a cross-file-system failure goes on to a copy; every other error stops here.
  if (errno != EXDEV) return false;
  // Another file system: a file is copied, then the original deleted.
  struct stat st;
  if (lstat(from, &st) != 0) return false;
  // Only a regular file is copied across file systems; a folder or a link keeps the EXDEV of the
  // rename.
  if (!S_ISREG(st.st_mode)) {
    errno = EXDEV;
    return false;
  }
  // failIfExists is true, so the copy keeps the move's rule of never replacing a target.
  return CopyFileA(from, to, true) && unlink(from) == 0;
}

bool CopyFileA(const char* from, const char* to, bool failIfExists) {
  // Non-blocking, so that a pipe at from cannot hold the caller.
  int in = open(from, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  struct stat source;
  if (fstat(in, &source) != 0) {
    SavedErrno keep;
    close(in);
    return false;
  }
  // A folder reports EISDIR, and any other file that is not regular reports EACCES.
  if (!S_ISREG(source.st_mode)) {
    close(in);
    errno = S_ISDIR(source.st_mode) ? EISDIR : EACCES;
    return false;
  }
  struct stat target;
  if (lstat(to, &target) == 0) {
    // With failIfExists, any existing target is refused. Otherwise only a folder or a read-only
    // regular file is refused, and a link or a writable file is replaced.
    int refusal = failIfExists                ? EEXIST
                  : S_ISDIR(target.st_mode)   ? EISDIR
                  : S_ISREG(target.st_mode) && !(target.st_mode & S_IWUSR) ? EACCES
                                                                           : 0;
    if (refusal != 0) {
      close(in);
      errno = refusal;
      return false;
    }
  }
  // Written beside the target and renamed into place, so that a reader
  // never sees half a file and a link at the target is replaced, not followed.
  std::string temp = TemporaryTemplateBeside(to);
  int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    SavedErrno keep;
    close(in);
    return false;
  }
  // The copy takes the source's permission bits, including setuid, setgid and sticky.
  bool ok = CopyBytes(in, out) && fchmod(out, source.st_mode & 07777) == 0;
  {
    SavedErrno keep;
    close(in);
    // A failed close of the output fails the copy, because errors from writing the data back can
    // first show up there.
    if (close(out) != 0) ok = false;
  }
  // With failIfExists, the no-replace rename also refuses a target that appeared after the earlier
  // check.
  if (ok) ok = failIfExists ? RenameNoReplace(temp.c_str(), to) : rename(temp.c_str(), to) == 0;
  if (!ok) {
    SavedErrno keep;
    // On any failure the temporary file is removed, with errno kept from the failure.
    unlink(temp.c_str());
  }
  return ok;
}

bool PathIsPresent(const std::string& path) {
  std::string plain = path;
  // The trailing slash is dropped so that lstat looks at a link itself: "/a/link/" would follow
  // the link. The root "/" keeps its slash.
  if (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  struct stat st;
  return lstat(plain.c_str(), &st) == 0;
}

std::string HostProgramPath() {
  {
    std::lock_guard<std::mutex> guard(g_hostLock);
    if (!HostOverride().empty()) return HostOverride();
  }
  std::string path(256, '\0');
  while (true) {
    // readlink neither terminates nor reports a cut, so a result that fills the buffer is treated
    // as cut and the buffer doubles: 256, then 512, and so on.
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void SetHostProgramPathOverride(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_hostLock);
  HostOverride() = path;
}

std::string CurrentFolder() {
  std::string path(256, '\0');
  // getcwd reports ERANGE when the buffer is too short, and the buffer then doubles. Any other
  // error returns an empty string.
  while (getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return {};
    path.resize(path.size() * 2);
  }
  path.resize(path.find('\0'));
  return path;
}

std::string PrivateTempFolder() {
  const char* base = std::getenv("TMPDIR");
  // A TMPDIR that is unset or relative falls back to /tmp. Trailing slashes are trimmed, but a
  // lone "/" is kept.
  std::string folder = (base != nullptr && base[0] == '/') ? base : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // For example, TMPDIR "/var/tmp/" with effective uid 1000 gives /var/tmp/qav-1000.
  folder += "/qav-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return {};
  // An existing entry must be a real folder owned by this user, with no group or other permission
  // bits; anything else is refused with EACCES.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    errno = EACCES;
    return {};
  }
  return folder + "/";
}

std::string UserBaseFolder(const char* variable, const char* underHome) {
  const char* base = std::getenv(variable);
  // An absolute value of variable is used as it is. Otherwise underHome goes under HOME, then the
  // password entry, then "/". For example, HOME "/home/u" with ".config" gives /home/u/.config.
  if (base != nullptr && base[0] == '/') return base;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    struct passwd* user = getpwuid(getuid());
    home = user ? user->pw_dir : "/";
  }
  std::string folder = home;
  if (folder.back() != '/') folder += '/';
  return folder + underHome;
}

bool CreateNewFile(const std::string& path) {
  // O_EXCL with O_NOFOLLOW makes the create fail if anything, a link included, is already at path.
  // The new file is empty, with mode 0600 reduced by the umask.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace platform
