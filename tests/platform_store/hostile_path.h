// Test helpers: what an attacker may put at the path of a file the system
// keeps, and a file outside the folder that must come through untouched.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace hostile {

enum class Kind { kLinkOutside, kFifo, kFolder };

inline const char* Name(Kind kind) {
  switch (kind) {
    case Kind::kLinkOutside:
      return "link to an outside file";
    case Kind::kFifo:
      return "named pipe";
    case Kind::kFolder:
      return "folder";
  }
  return "?";
}

constexpr const char* kOutsideText = "outside file: must stay as it is\n";

// A file outside the folder under test, holding kOutsideText, and what it
// looked like when made.
class OutsideFile {
 public:
  explicit OutsideFile(const std::string& path) : path_(path) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << kOutsideText;
    ::lstat(path_.c_str(), &made_);
  }
  ~OutsideFile() { ::unlink(path_.c_str()); }
  OutsideFile(const OutsideFile&) = delete;
  OutsideFile& operator=(const OutsideFile&) = delete;

  const std::string& path() const { return path_; }
  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Same bytes and never written since it was made.
  bool Untouched() const {
    struct stat now {};
    return ::lstat(path_.c_str(), &now) == 0 && Text() == kOutsideText && now.st_size == made_.st_size &&
           now.st_mtim.tv_sec == made_.st_mtim.tv_sec && now.st_mtim.tv_nsec == made_.st_mtim.tv_nsec;
  }

 private:
  std::string path_;
  struct stat made_ {};
};

// Puts kind at path (nothing may be there yet); a link points at outside.
inline bool Plant(Kind kind, const std::string& path, const OutsideFile& outside) {
  switch (kind) {
    case Kind::kLinkOutside:
      return ::symlink(outside.path().c_str(), path.c_str()) == 0;
    case Kind::kFifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case Kind::kFolder:
      return ::mkdir(path.c_str(), 0700) == 0;
  }
  return false;
}

// True when kind is still at path, as planted.
inline bool StillThere(Kind kind, const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  switch (kind) {
    case Kind::kLinkOutside:
      return S_ISLNK(info.st_mode);
    case Kind::kFifo:
      return S_ISFIFO(info.st_mode);
    case Kind::kFolder:
      return S_ISDIR(info.st_mode);
  }
  return false;
}

constexpr Kind kAll[] = {Kind::kLinkOutside, Kind::kFifo, Kind::kFolder};

}  // namespace hostile
