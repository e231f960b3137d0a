#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>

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

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out) {
  int fd = OpenRegularFileForRead(path);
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

int ReplaceFileWhole(const std::string& path, const std::string& data, bool durable, struct stat& written) {
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat old;
  bool ok = stat(path.c_str(), &old) != 0 || fchmod(fd, old.st_mode & 07777) == 0;
  ok = ok && WriteWholeAt(fd, data, 0) && (!durable || fsync(fd) == 0) && fstat(fd, &written) == 0 &&
       rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    int reason = errno;
    close(fd);
    unlink(temp.c_str());
    errno = reason;
    return -1;
  }
  if (durable) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
      fsync(folderFd);
      close(folderFd);
    }
  }
  return fd;
}

}  // namespace platform
