// The ad cache's files, reached only through a descriptor of the cache
// folder: below it no link is followed and nothing but a folder is taken
// for an extension folder, so that no file outside the cache is ever made,
// changed or deleted whatever was planted in it. Files sit at
// "<extension>/<name>"; an empty extension is the cache folder itself.
// Failures return false with errno set (ELOOP or ENOTDIR for a link or a
// file where an extension folder should be).
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

class AdCacheFiles {
 public:
  AdCacheFiles() = default;
  ~AdCacheFiles();
  AdCacheFiles(const AdCacheFiles&) = delete;
  AdCacheFiles& operator=(const AdCacheFiles&) = delete;

  // Makes the folder, and those above it, when missing and opens it; folder becomes its real
  // path. False, folder unchanged, when no folder can be opened there.
  bool Open(std::string& folder);

  // A regular file, not a link, is at the place.
  bool IsFile(const std::string& extension, const std::string& name) const;
  // Reads the whole regular file at the place, of at most maxBytes (EFBIG
  // when larger), opened without blocking.
  bool Read(const std::string& extension, const std::string& name, size_t maxBytes, std::string& bytes) const;
  // Moves the regular file at from to its place, the extension folder made
  // when missing. What is there is replaced (a link itself, never what it
  // points to), except a folder or a read-only file (EACCES).
  bool MoveIn(const std::string& from, const std::string& extension, const std::string& name) const;
  // Writes bytes as a new file of a name of the cache's own, then moves it
  // to its place as MoveIn does.
  bool StoreIn(std::string_view bytes, const std::string& extension, const std::string& name) const;
  // Deletes the regular file at the place, a read-only one excepted (EACCES).
  bool Delete(const std::string& extension, const std::string& name) const;

 private:
  // -1 when something other than a folder is there.
  int OpenExtension(const std::string& extension, bool make) const;
  // A new file of a name no one else gives, made exclusively in the cache
  // folder; -1 on failure.
  int MakeOwnFile(std::string& name) const;
  // Renames the cache folder's own file own, open at fd and written whole
  // when written, to the place; otherwise, or when that fails, removes it.
  bool PlaceOwnFile(const std::string& own, int fd, bool written, const std::string& extension,
                    const std::string& name) const;
  // Renames from (relative to fromFolder) to the place, unless the file
  // source describes is there already.
  bool RenameTo(int fromFolder, const std::string& from, const struct stat& source, const std::string& extension,
                const std::string& name) const;

  int folder_ = -1;
};
