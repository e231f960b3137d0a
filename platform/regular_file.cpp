#include "platform/regular_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace platform {
namespace {

// Keeps the descriptor only when it is a regular file, then lets it block.
int KeepIfRegular(int fd) {
  if (fd < 0) return -1;
  struct stat st;
  int refusal = 0;
  if (fstat(fd, &st) != 0) {
    refusal = errno;
  } else if (!S_ISREG(st.st_mode)) {
    refusal = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  } else {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refusal = errno;
  }
  if (refusal != 0) {
    close(fd);
    errno = refusal;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenRegularFileForRead(const std::string& path) {
  return KeepIfRegular(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

int OpenRegularFileForReadAt(int folder, const std::string& name) {
  // O_NOFOLLOW answers ELOOP for a link at name.
  return KeepIfRegular(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

int OpenRegularFileForWrite(const std::string& path, int flags, mode_t mode) {
  // O_NOFOLLOW answers ELOOP for a link at the last part of the path.
  // An empty file is not truncated: on ext4 a truncated file is written
  // back at its close, and removing it then waits for the disk.
  const bool truncate = (flags & O_TRUNC) != 0;
  int fd = KeepIfRegular(
      open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (fd < 0 || !truncate) return fd;
  struct stat st;
  if (fstat(fd, &st) != 0 || (st.st_size != 0 && ftruncate(fd, 0) != 0)) {
    int reason = errno;
    close(fd);
    errno = reason;
    return -1;
  }
  return fd;
}

bool ReadOpenRegularFile(int fd, size_t maxBytes, std::string& out) {
  if (fd < 0) return false;
  struct stat st;
  int refusal = 0;
  if (fstat(fd, &st) != 0)
    refusal = errno;
  else if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes)
    refusal = EFBIG;
  if (refusal != 0) {
    close(fd);
    errno = refusal;
    return false;
  }
  // Read up to one byte past the limit so that a file grown since the
  // fstat is still refused.
  out.clear();
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = read(fd, &out[got], out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int reason = errno;
      close(fd);
      errno = reason;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got == out.size() && got <= maxBytes) out.resize(std::min(maxBytes + 1, got * 2));
  }
  close(fd);
  out.resize(got);
  if (got > maxBytes) {
    out.clear();
    errno = EFBIG;
    return false;
  }
  return true;
}

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out) {
  return ReadOpenRegularFile(OpenRegularFileForRead(path), maxBytes, out);
}

bool ReadRegularFileAt(int folder, const std::string& name, size_t maxBytes, std::string& out) {
  return ReadOpenRegularFile(OpenRegularFileForReadAt(folder, name), maxBytes, out);
}

bool WriteWholeAt(int fd, std::string_view data, off_t at) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

off_t CopyFileStart(int from, int to, off_t count) {
  const off_t base = lseek(to, 0, SEEK_CUR);
  if (base < 0) return -1;
  char block[64 * 1024];
  off_t done = 0;
  while (done < count) {
    const size_t want = static_cast<size_t>(std::min<off_t>(count - done, static_cast<off_t>(sizeof block)));
    const ssize_t n = pread(from, block, want, done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    if (!WriteWholeAt(to, std::string_view(block, static_cast<size_t>(n)), base + done)) return -1;
    done += n;
  }
  return lseek(to, base + done, SEEK_SET) < 0 ? -1 : done;
}

bool SameFileState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

namespace {

// Temporaries beside a file are hidden and carry this marker before their
// random part, a name nobody gives a file of their own: the clean-up of
// killed writers' leftovers then never takes a user's file.
constexpr char kTemporaryMarker[] = ".qavtmp-";
constexpr char kTemporaryRandom[] = "XXXXXX";

// What mkostemp puts in place of the X's.
bool IsTemporaryCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The temporaries' name for the file named base, without the random part.
std::string TemporaryPrefix(std::string_view base) { return "." + std::string(base) + kTemporaryMarker; }

}  // namespace

std::string TemporaryTemplateBeside(const std::string& path) {
  size_t slash = path.find_last_of('/');
  const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, baseStart) + TemporaryPrefix(std::string_view(path).substr(baseStart)) + kTemporaryRandom;
}

int ReplaceFileWhole(const std::string& path, const std::string& data, mode_t mode, bool durable,
                     struct stat& written) {
  std::string temp = TemporaryTemplateBeside(path);
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  bool ok = fchmod(fd, mode & 0777) == 0 && WriteWholeAt(fd, data, 0) && (!durable || fsync(fd) == 0) &&
            fstat(fd, &written) == 0 && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    int reason = errno;
    close(fd);
    unlink(temp.c_str());
    errno = reason;
    return -1;
  }
  if (durable) {
    int folderFd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
      fsync(folderFd);
      close(folderFd);
    }
  }
  return fd;
}

namespace {

// One walk of folder for the temporaries named after any of prefixes.
void RemoveStaleIn(const std::string& folderPath, const std::vector<std::string>& prefixes, time_t minimumAge,
                   size_t mostNames) {
  const size_t randomPart = sizeof kTemporaryRandom - 1;
  auto isTemporary = [&](std::string_view name) {
    if (name.size() <= randomPart) return false;
    const std::string_view stem = name.substr(0, name.size() - randomPart);
    return std::any_of(prefixes.begin(), prefixes.end(), [stem](const std::string& p) { return stem == p; }) &&
           std::all_of(name.end() - static_cast<std::ptrdiff_t>(randomPart), name.end(), IsTemporaryCharacter);
  };
  const time_t now = time(nullptr);
  DIR* folder = opendir(folderPath.c_str());
  if (folder == nullptr) return;
  for (size_t looked = 0; mostNames == 0 || looked < mostNames; ++looked) {
    const dirent* entry = readdir(folder);
    if (entry == nullptr) break;
    if (!isTemporary(entry->d_name)) continue;
    struct stat st;
    // Not followed: a link or a folder at such a name is not ours.
    if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid()) {
      continue;
    }
    if (minimumAge > 0 && (st.st_mtime > now || now - st.st_mtime < minimumAge)) continue;
    unlinkat(dirfd(folder), entry->d_name, 0);
  }
  closedir(folder);
}

}  // namespace

void RemoveStaleReplacements(const std::vector<std::string>& paths, time_t minimumAge, size_t mostNames) {
  // One walk a folder, for all the paths in it.
  std::vector<bool> done(paths.size(), false);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (done[i]) continue;
    const std::string folder = FolderOf(paths[i]);
    std::vector<std::string> prefixes;
    for (size_t j = i; j < paths.size(); ++j) {
      if (done[j] || FolderOf(paths[j]) != folder) continue;
      done[j] = true;
      const size_t slash = paths[j].find_last_of('/');
      prefixes.push_back(TemporaryPrefix(slash == std::string::npos ? paths[j] : paths[j].substr(slash + 1)));
    }
    RemoveStaleIn(folder, prefixes, minimumAge, mostNames);
  }
}

}  // namespace platform
