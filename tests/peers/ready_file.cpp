#include "tests/peers/ready_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/regular_file.h"

namespace peers {

bool ReadyFile::Write(const std::string& path, const std::string& text) {
  struct stat st;
  int fd = platform::ReplaceFileWhole(path, text, 0644, false, st);
  if (fd < 0) return false;
  // Taken after the rename, which changes the file's change time.
  bool ok = fstat(fd, &st) == 0;
  close(fd);
  if (!ok) return false;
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
