// The ignore list file: for each name its 16-bit units (little-endian) and
// one zero unit; no header, no count. An unfinished last name is dropped.
#pragma once
#include <cstddef>
#include <set>
#include <string>

#include "kit/status.h"

namespace QAVAPI {

// Ordered, unique under WStringCompareNoCase.
struct IgnoreNameLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};
using IgnoreSet = std::set<std::u16string, IgnoreNameLess>;

// Reading stops at this many bytes; longer names are skipped: the longest a
// routing message can name is far shorter.
constexpr size_t kIgnoreFileMaxBytes = 1 << 20;
constexpr size_t kIgnoreNameMaxUnits = 16384;

// Adds the names in bytes to names.
void ParseIgnoreFile(const unsigned char* bytes, size_t length, IgnoreSet& names);
std::string FormatIgnoreFile(const IgnoreSet& names);
// False when the file cannot be opened or is not a regular file (nothing
// is added then).
bool ReadIgnoreFile(const std::string& path, IgnoreSet& names);
// Replaces the file whole (see ReplaceFileWith); QS_FailedToOpenFile
// without a path.
KitStatus WriteIgnoreFile(const std::string& path, const IgnoreSet& names);

}  // namespace QAVAPI
