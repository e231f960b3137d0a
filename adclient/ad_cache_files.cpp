/*
 * Every operation reaches the cache through the descriptor that Open keeps, so later changes to
 * links on the path above the folder do not move the cache. Each call opens its extension folder
 * fresh with OpenExtension, and Descriptor closes it again. New content is first made under a
 * unique name directly in the cache folder by MakeOwnFile. PlaceOwnFile then hands it to RenameTo,
 * which refuses folders and read-only files and skips a rename onto the same file. MoveIn renames
 * the caller's file directly and copies only when the rename crosses file systems.
 */
#include "adclient/ad_cache_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "adclient/path_util.h"
#include "platform/file_system.h"
#include "platform/regular_file.h"

namespace {

// Closes its descriptor, keeping errno of the failure being reported.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ < 0) return;
    int reason = errno;
    close(fd_);
    errno = reason;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What may be replaced at a place: not a folder, and not a file kept
// read-only (the system's stand-in for a file the user protected).
bool Replaceable(const struct stat& target) {
  if (S_ISDIR(target.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // Only regular files are checked for the owner's write bit. A link or other entry that is not a
  // folder counts as replaceable, and a rename replaces the link itself.
  if (S_ISREG(target.st_mode) && !(target.st_mode & S_IWUSR)) {
    errno = EACCES;
    return false;
  }
  return true;
}

// Copies until read returns 0, writing each chunk at the running offset. For example, a
// 150000-byte source goes as chunks of 65536, 65536 and 18928 bytes at offsets 0, 65536 and
// 131072. False on any read or write failure, with errno left from it.
bool CopyAll(int in, int out) {
  char buffer[65536];
  off_t written = 0;
  while (true) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!platform::WriteWholeAt(out, std::string_view(buffer, static_cast<size_t>(n)), written)) return false;
    written += n;
  }
}

}  // namespace

AdCacheFiles::~AdCacheFiles() {
  if (folder_ >= 0) close(folder_);
}

// MakeFolders' result is not checked: when the folder is still missing, realpath fails and ends
// the call.
bool AdCacheFiles::Open(std::string& folder) {
  MakeFolders(folder + "/");
  // The folder itself may be reached through links (a linked cache home);
  // its real path names it once and for all.
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return false;
  std::string resolved = real;
  std::free(real);
  int fd = open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The earlier descriptor is closed only once the new one is open, so a failed call leaves the
  // cache as it was.
  if (folder_ >= 0) close(folder_);
  folder_ = fd;
  folder = resolved;
  return true;
}

int AdCacheFiles::OpenExtension(const std::string& extension, bool make) const {
  if (folder_ < 0) {
    errno = EBADF;
    return -1;
  }
  const char* name = extension.empty() ? "." : extension.c_str();
  // mkdirat's result is ignored, since an existing folder gives EEXIST; whatever is there is
  // judged by the openat that follows.
  if (make) mkdirat(folder_, name, 0777);
  return openat(folder_, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool AdCacheFiles::IsFile(const std::string& extension, const std::string& name) const {
  Descriptor place(OpenExtension(extension, false));
  struct stat st;
  return place.get() >= 0 && fstatat(place.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool AdCacheFiles::Read(const std::string& extension, const std::string& name, size_t maxBytes,
                        std::string& bytes) const {
  Descriptor place(OpenExtension(extension, false));
  return place.get() >= 0 && platform::ReadRegularFileAt(place.get(), name, maxBytes, bytes);
}

bool AdCacheFiles::Delete(const std::string& extension, const std::string& name) const {
  Descriptor place(OpenExtension(extension, false));
  struct stat st;
  if (place.get() < 0 || fstatat(place.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EACCES;
    return false;
  }
  return Replaceable(st) && unlinkat(place.get(), name.c_str(), 0) == 0;
}

bool AdCacheFiles::MoveIn(const std::string& from, const std::string& extension, const std::string& name) const {
  struct stat source;
  if (lstat(from.c_str(), &source) != 0) return false;
  if (!S_ISREG(source.st_mode)) {
    errno = S_ISDIR(source.st_mode) ? EISDIR : EACCES;
    return false;
  }
  // from is taken relative to the current folder, and on one file system the file moves without
  // being copied.
  if (RenameTo(AT_FDCWD, from, source, extension, name)) return true;
  if (errno != EXDEV) return false;
  // Another file system: copied in first, then the original deleted.
  Descriptor in(platform::OpenRegularFileForRead(from));
  if (in.get() < 0) return false;
  std::string own;
  Descriptor out(MakeOwnFile(own));
  if (out.get() < 0) return false;
  // The copy takes the source's permission bits, so a read-only source stays read-only. A failure
  // here still goes through PlaceOwnFile, which then removes the copy.
  const bool copied = CopyAll(in.get(), out.get()) && fchmod(out.get(), source.st_mode & 0777) == 0;
  if (!PlaceOwnFile(own, out.get(), copied, extension, name)) return false;
  platform::DeleteFileA(from.c_str());
  return true;
}

bool AdCacheFiles::StoreIn(std::string_view bytes, const std::string& extension, const std::string& name) const {
  std::string own;
  Descriptor out(MakeOwnFile(own));
  if (out.get() < 0) return false;
  return PlaceOwnFile(own, out.get(), platform::WriteWholeAt(out.get(), bytes, 0), extension, name);
}

int AdCacheFiles::MakeOwnFile(std::string& name) const {
  static std::atomic<unsigned> serial{0};
  if (folder_ < 0) {
    errno = EBADF;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For example, process 4242 at serial 7 tries "incoming4242-7.tmp". O_EXCL fails with EEXIST
    // when that name exists, and the loop moves to the next serial, for at most 100 tries.
    std::string candidate = "incoming" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".tmp";
    int fd = openat(folder_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool AdCacheFiles::PlaceOwnFile(const std::string& own, int fd, bool written, const std::string& extension,
                                const std::string& name) const {
  struct stat st;
  if (written && fstat(fd, &st) == 0 && RenameTo(folder_, own, st, extension, name)) return true;
  // The failure's errno is kept across unlinkat, which may set its own.
  const int reason = errno;
  unlinkat(folder_, own.c_str(), 0);
  errno = reason;
  return false;
}

bool AdCacheFiles::RenameTo(int fromFolder, const std::string& from, const struct stat& source,
                            const std::string& extension, const std::string& name) const {
  Descriptor place(OpenExtension(extension, true));
  if (place.get() < 0) return false;
  struct stat target;
  if (fstatat(place.get(), name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
    // Already in its place: a rename onto itself would change nothing.
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) return true;
    if (!Replaceable(target)) return false;
  }
  return renameat(fromFolder, from.c_str(), place.get(), name.c_str()) == 0;
}
