// A file that tells scripts a program is ready: it appears whole or not at
// all, and is taken away again when the program stops, but only while it
// is still the file this program wrote.
#pragma once
#include <sys/types.h>

#include <string>

namespace peers {

class ReadyFile {
 public:
  // Writes text to path through a fresh temporary file beside it, renamed
  // into place. False, with errno set, when it could not.
  bool Write(const std::string& path, const std::string& text);
  // Unlinks the file when the path still names it and it still holds the
  // text written: a file or link put in its place since, or other text in
  // it, is someone else's and stays.
  void Remove();

 private:
  std::string path_;
  std::string text_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool written_ = false;
};

}  // namespace peers
