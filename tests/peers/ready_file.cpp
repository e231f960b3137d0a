#include "tests/peers/ready_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/regular_file.h"

namespace peers {

bool ReadyFile::Write(const std::string& path, const std::string& text) {
  struct stat st;
  int fd = platform::ReplaceFileWhole(path, text, 0644, false, st);
  if (fd < 0) return false;
  close(fd);
  path_ = path;
  text_ = text;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  written_ = true;
  return true;
}

void ReadyFile::Remove() {
  if (!written_) return;
  written_ = false;
  // Never through a link, never blocking on a pipe, only a regular file.
  // Its times, mode and link count may change (a touch, a chmod, another
  // name for it); its inode and its text are what make it ours.
  int fd = platform::OpenRegularFileForReadAt(AT_FDCWD, path_);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
    close(fd);
    return;
  }
  std::string text;
  if (!platform::ReadOpenRegularFile(fd, text_.size(), text) || text != text_) return;
  unlink(path_.c_str());
}

}  // namespace peers
