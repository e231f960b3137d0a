#include "kit/routing/ignore_file.h"

#include <cstdio>
#include <vector>

#include "kit/string_util.h"

namespace QAVAPI {

bool IgnoreNameLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return WStringCompareNoCase(a, b) < 0;
}

void ParseIgnoreFile(const unsigned char* bytes, size_t length, IgnoreSet& names) {
  std::u16string name;
  bool tooLong = false;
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
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::vector<unsigned char> bytes;
  unsigned char chunk[4096];
  size_t n;
  while (bytes.size() < kIgnoreFileMaxBytes && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  std::fclose(file);
  if (bytes.size() > kIgnoreFileMaxBytes) bytes.resize(kIgnoreFileMaxBytes);
  ParseIgnoreFile(bytes.data(), bytes.size(), names);
  return true;
}

bool WriteIgnoreFile(const std::string& path, const IgnoreSet& names) {
  if (path.empty()) return false;
  // Written beside and renamed over: a failed write keeps the old list.
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return false;
  std::string bytes = FormatIgnoreFile(names);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fclose(file) == 0 && ok;
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

}  // namespace QAVAPI
