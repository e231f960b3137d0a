#include "kit/file_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/debug_output.h"
#include "platform/regular_file.h"

namespace QAVAPI {
namespace {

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
  struct stat written;
  // Owner-only, whatever the old file allowed.
  int fd = platform::ReplaceFileWhole(path, bytes, 0600, false, written);
  if (fd < 0) {
    // The bytes could not be written, or the file could not be made or put
    // in place.
    const bool writing = errno == ENOSPC || errno == EDQUOT || errno == EIO || errno == EFBIG;
    return NotSaved(path, writing ? QS_FailedToWriteToFile : QS_FailedToOpenFile);
  }
  ::close(fd);
  return QS_Success;
}

}  // namespace QAVAPI
