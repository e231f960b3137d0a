// One registry key of the ad client: open or create it, walk its subkeys
// and values, read and write texts and numbers. Used by one thread at a
// time.
#pragma once
#include <string>
#include <vector>

#include "platform/registry.h"

class RegistryKey {
 public:
  RegistryKey() = default;
  virtual ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  virtual bool IsOpen() const { return open_; }
  // subKey may name several levels joined by backslashes.
  virtual bool Open(const std::string& subKey, platform::HKEY parent, bool create, bool persistent);
  // Replaces this key by its subkey; unchanged on failure.
  virtual bool Descend(const std::string& subKey, bool create, bool persistent);
  virtual bool OpenChild(const std::string& subKey, RegistryKey& child, bool create, bool persistent);
  // True when there is no subkey; otherwise child holds the first one.
  virtual bool FirstSubKey(RegistryKey& child);
  // 0 with child holding the next subkey; 3 at the end or when it cannot
  // be opened.
  virtual int NextSubKey(RegistryKey& child);
  // True when there is no value.
  virtual bool FirstValue(std::string& name, int& type);
  // 0 with the next value's name and kind (1 text, 2 binary, 0 DWORD,
  // 3 other); 3 at the end.
  virtual int NextValue(std::string& name, int& type);
  virtual bool DeleteChild(RegistryKey& child);
  virtual bool DeleteSubKey(const std::string& subKey);

  void Close();
  const std::string& Name() const { return name_; }

  // The value's registry type with its bytes in the value buffer and size
  // set to their count; 0 when it cannot be read.
  int QueryValue(const std::string& name, unsigned& size);
  // 0 with the text (up to its first zero, never past the stored bytes);
  // 1 when closed or missing; 2 when not a text.
  int GetString(const std::string& name, std::string& out);
  // 0 with the number; 1 when closed or missing; 2 when not a 4-byte DWORD.
  int GetDWORD(const std::string& name, int& out);
  bool SetString(const std::string& name, const std::string& value);
  bool SetDWORD(const std::string& name, int value);

 private:
  platform::HKEY key_ = nullptr;
  bool open_ = false;
  std::string name_;
  std::vector<unsigned char> buffer_;
  platform::DWORD subKeyIndex_ = 0;
  platform::DWORD valueIndex_ = 0;
};
