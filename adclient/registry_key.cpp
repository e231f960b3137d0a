/*
 * Keeps one open registry handle plus the subkey name it was opened with. Open, Descend and a
 * child's Open set that handle, and Close releases it only while open_ is set. Subkey walks and
 * value walks each keep their own position counter, so a First call has to begin each walk before
 * its Next calls. Reads go through QueryValue into a buffer the object owns and reuses. GetString
 * and GetDWORD then decode that buffer, so their results always come from the most recent query.
 */
#include "adclient/registry_key.h"

#include <cstring>

using namespace platform;

namespace {

// With create set, the key is created if it is missing: volatile unless persistent is set.
// Otherwise an existing key is only opened and persistent has no effect. Both paths ask for full
// access.
LONG OpenOrCreate(HKEY parent, const std::string& subKey, bool create, bool persistent, HKEY* result) {
  if (create) {
    DWORD options = persistent ? REG_OPTION_NON_VOLATILE : REG_OPTION_VOLATILE;
    return RegCreateKeyExA(parent, subKey.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, result, nullptr);
  }
  return RegOpenKeyExA(parent, subKey.c_str(), 0, KEY_ALL_ACCESS, result);
}

}  // namespace

RegistryKey::~RegistryKey() { Close(); }

bool RegistryKey::Open(const std::string& subKey, HKEY parent, bool create, bool persistent) {
  // Closing first means a failed Open leaves this object closed, not still holding its old key.
  Close();
  if (subKey.empty()) return false;
  HKEY key = nullptr;
  if (OpenOrCreate(parent, subKey, create, persistent, &key) != ERROR_SUCCESS) return false;
  key_ = key;
  open_ = true;
  name_ = subKey;
  return true;
}

bool RegistryKey::Descend(const std::string& subKey, bool create, bool persistent) {
  if (subKey.empty() || !open_) return false;
  HKEY key = nullptr;
  // The new handle is opened relative to the current one before the old handle is closed. A failed
  // open therefore leaves key_ and name_ as they were.
  if (OpenOrCreate(key_, subKey, create, persistent, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key_);
  key_ = key;
  name_ = subKey;
  return true;
}

bool RegistryKey::OpenChild(const std::string& subKey, RegistryKey& child, bool create, bool persistent) {
  if (subKey.empty() || !open_) return false;
  return child.Open(subKey, key_, create, persistent);
}

bool RegistryKey::FirstSubKey(RegistryKey& child) {
  subKeyIndex_ = 0;
  return NextSubKey(child) == 3;
}

int RegistryKey::NextSubKey(RegistryKey& child) {
  if (!open_) return 3;
  char name[256];
  DWORD nameSize = sizeof name;
  // nameSize goes in as the buffer size and comes back as the name's length without its
  // terminating zero. That is why the string is built from nameSize.
  if (RegEnumKeyExA(key_, subKeyIndex_, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return 3;
  }
  // The index moves on before the child is opened. A subkey that cannot be opened ends this call
  // with 3, but the next call tries the one after it.
  ++subKeyIndex_;
  return child.Open(std::string(name, nameSize), key_, false, true) ? 0 : 3;
}

bool RegistryKey::FirstValue(std::string& name, int& type) {
  valueIndex_ = 0;
  return NextValue(name, type) == 3;
}

int RegistryKey::NextValue(std::string& name, int& type) {
  if (!open_) return 3;
  char buffer[256];
  DWORD nameSize = sizeof buffer;
  DWORD valueType = REG_NONE;
  if (RegEnumValueA(key_, valueIndex_, buffer, &nameSize, nullptr, &valueType, nullptr, nullptr) !=
      ERROR_SUCCESS) {
    return 3;
  }
  switch (valueType) {
    case REG_SZ: type = 1; break;
    case REG_BINARY: type = 2; break;
    case REG_DWORD: type = 0; break;
    default: type = 3; break;
  }
  ++valueIndex_;
  name.assign(buffer, nameSize);
  return 0;
}

bool RegistryKey::DeleteChild(RegistryKey& child) {
  if (!open_) return false;
  child.Close();
  // The child is closed before its key is deleted. The key is found by the name the child was
  // opened with, taken relative to this key.
  return RegDeleteKeyA(key_, child.name_.c_str()) == ERROR_SUCCESS;
}

bool RegistryKey::DeleteSubKey(const std::string& subKey) {
  if (subKey.empty() || !open_) return false;
  return RegDeleteKeyA(key_, subKey.c_str()) == ERROR_SUCCESS;
}

void RegistryKey::Close() {
  if (open_) RegCloseKey(key_);
  key_ = nullptr;
  open_ = false;
}

int RegistryKey::QueryValue(const std::string& name, unsigned& size) {
  DWORD type = REG_NONE;
  DWORD needed = 0;
  size = 0;
  // The first read passes no buffer and only learns the byte count in needed. A closed key or a
  // missing value gives 0 with size 0.
  if (!open_ || RegQueryValueExA(key_, name.c_str(), nullptr, &type, nullptr, &needed) != ERROR_SUCCESS) return 0;
  // The buffer only grows. After a long value, a short one reuses the larger storage, so size, not
  // buffer_.size(), marks the valid bytes.
  if (buffer_.size() < needed) buffer_.assign(needed, 0);
  // The value may have changed in between: only what this read returns counts.
  DWORD got = static_cast<DWORD>(buffer_.size());
  if (RegQueryValueExA(key_, name.c_str(), nullptr, &type, buffer_.data(), &got) != ERROR_SUCCESS) return 0;
  size = got;
  return static_cast<int>(type);
}

int RegistryKey::GetString(const std::string& name, std::string& out) {
  out.clear();
  unsigned size = 0;
  int type = QueryValue(name, size);
  if (type == 0) return 1;
  if (type != static_cast<int>(REG_SZ)) return 2;
  const char* text = reinterpret_cast<const char*>(buffer_.data());
  // SetString stores the terminating zero, so "abc" comes back as 4 bytes and memchr cuts at
  // position 3. A value with no zero byte is taken whole.
  const void* zero = size ? std::memchr(text, '\0', size) : nullptr;
  out.assign(text, zero ? static_cast<const char*>(zero) - text : size);
  return 0;
}

int RegistryKey::GetDWORD(const std::string& name, int& out) {
  out = 0;
  unsigned size = 0;
  int type = QueryValue(name, size);
  if (type == 0) return 1;
  if (type != static_cast<int>(REG_DWORD) || size != 4) return 2;
  // The bytes are read low byte first: stored 78 56 34 12 gives 0x12345678. The top byte is
  // widened to uint32_t before its shift by 24, so the shift stays unsigned.
  uint32_t value = buffer_[0] | (buffer_[1] << 8) | (buffer_[2] << 16) | (uint32_t{buffer_[3]} << 24);
  out = static_cast<int>(value);
  return 0;
}

bool RegistryKey::SetString(const std::string& name, const std::string& value) {
  if (!open_) return false;
  // Writes value.size() + 1 bytes, so the terminating zero is stored with the text.
  return RegSetValueExA(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

bool RegistryKey::SetDWORD(const std::string& name, int value) {
  if (!open_) return false;
  uint32_t bits = static_cast<uint32_t>(value);
  // Low byte first, the order GetDWORD reads back. For example, -1 is stored as four 0xFF bytes.
  BYTE bytes[4] = {static_cast<BYTE>(bits), static_cast<BYTE>(bits >> 8), static_cast<BYTE>(bits >> 16),
                   static_cast<BYTE>(bits >> 24)};
  return RegSetValueExA(key_, name.c_str(), 0, REG_DWORD, bytes, 4) == ERROR_SUCCESS;
}
