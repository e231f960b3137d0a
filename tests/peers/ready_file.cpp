#include "tests/peers/ready_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace peers {

namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadyFile::Write(const std::string& path, const std::string& text) {
  // mkstemp makes a new file of its own, never one a link points to.
  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text) && std::rename(temporary.c_str(), path.c_str()) == 0;
  // Taken after the rename, which changes the file's change time.
  struct stat st;
  ok = ok && fstat(fd, &st) == 0;
  int saved = errno;
  close(fd);
  if (!ok) {
    unlink(temporary.c_str());
    errno = saved;
    return false;
  }
  path_ = path;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  changed_ = st.st_ctim;
  written_ = true;
  return true;
}

void ReadyFile::Remove() {
  if (!written_) return;
  written_ = false;
  // lstat: a link in its place is not followed. The change time tells a
  // file that merely reuses the inode number.
  struct stat st;
  if (lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_dev != device_ || st.st_ino != inode_ || st.st_ctim.tv_sec != changed_.tv_sec ||
      st.st_ctim.tv_nsec != changed_.tv_nsec) {
    return;
  }
  unlink(path_.c_str());
}

}  // namespace peers
