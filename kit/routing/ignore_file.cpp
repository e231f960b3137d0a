/*
 * Loads, parses and writes the ignore list. ReadIgnoreFile caps the bytes and hands them to
 * ParseIgnoreFile, and WriteIgnoreFile replaces the file with FormatIgnoreFile's output.
 */
#include "kit/routing/ignore_file.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kit/file_replace.h"
#include "kit/string_util.h"
#include "platform/regular_file.h"

namespace QAVAPI {

bool IgnoreNameLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return WStringCompareNoCase(a, b) < 0;
}

void ParseIgnoreFile(const unsigned char* bytes, size_t length, IgnoreSet& names) {
  std::u16string name;
  bool tooLong = false;
  // An odd last byte is ignored. Two zero units in a row add an empty name, and a name that
  // differs from one already present only in case is not added again.
  for (size_t i = 0; i + 1 < length; i += 2) {
    char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit != 0) {
      if (name.size() < kIgnoreNameMaxUnits) {
        name.push_back(unit);
      } else {
        tooLong = true;
      }
      continue;
    }
    if (!tooLong) names.insert(name);
    name.clear();
    tooLong = false;
  }
}

std::string FormatIgnoreFile(const IgnoreSet& names) {
  std::string bytes;
  for (const std::u16string& name : names) {
    for (char16_t unit : name) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    bytes.append(2, '\0');
  }
  return bytes;
}

bool ReadIgnoreFile(const std::string& path, IgnoreSet& names) {
  if (path.empty()) return false;
  const int fd = platform::OpenRegularFileForRead(path);
  if (fd < 0) return false;
  std::vector<unsigned char> bytes;
  unsigned char chunk[4096];
  ssize_t n;
  // The cap is checked only before each read, so the last chunk can overshoot by up to 4095 bytes,
  // which is trimmed below. A read error other than an interrupt keeps what was read and still
  // returns true.
  while (bytes.size() < kIgnoreFileMaxBytes && (n = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  if (bytes.size() > kIgnoreFileMaxBytes) bytes.resize(kIgnoreFileMaxBytes);
  ParseIgnoreFile(bytes.data(), bytes.size(), names);
  return true;
}

KitStatus WriteIgnoreFile(const std::string& path, const IgnoreSet& names) {
  if (path.empty()) return QS_FailedToOpenFile;
  return ReplaceFileWith(path, FormatIgnoreFile(names));
}

}  // namespace QAVAPI
