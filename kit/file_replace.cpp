#include "kit/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/debug_output.h"

namespace QAVAPI {
namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// Nobody waits on a kept file's save, so its failure is told here.
KitStatus NotSaved(const std::string& path, KitStatus status) {
  char line[512];
  std::snprintf(line, sizeof line, "QAVAPI: %s not saved (%s/%d)\n", path.c_str(), StatusToString(status),
                static_cast<int>(status));
  platform::OutputDebugStringA(line);
  return status;
}

}  // namespace

KitStatus ReplaceFileWith(const std::string& path, const std::string& bytes) {
  // The rename would replace a link rather than follow it; it is refused
  // all the same, so the file's owner learns the file was not kept.
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 ? !S_ISREG(info.st_mode) : errno != ENOENT) {
    return NotSaved(path, QS_FailedToOpenFile);
  }
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return NotSaved(path, QS_FailedToOpenFile);
  bool ok = WriteAll(fd, bytes);
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (ok) return QS_Success;
  ::unlink(temporary.c_str());
  return NotSaved(path, QS_FailedToWriteToFile);
}

}  // namespace QAVAPI
