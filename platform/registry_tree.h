// The registry's keys and values in memory. Names compare without regard to
// ASCII case and keep the case they were written with.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

bool RegistryNamesEqual(std::string_view a, std::string_view b);
// Order of subkey enumeration: case-folded bytes.
bool RegistryNameLess(std::string_view a, std::string_view b);

// A key lies at most this many levels below its root.
constexpr size_t kMaxRegistryDepth = 512;

// Key names are 1..255 printable bytes without a backslash; value names are
// up to 16383 bytes without control characters (the empty name is the
// key's default value).
bool ValidRegistryKeyName(std::string_view name);
bool ValidRegistryValueName(std::string_view name);

struct RegistryValue {
  std::string name;
  uint32_t type = 0;
  std::string data;  // raw bytes, as stored
};

struct RegistryKeyNode {
  RegistryKeyNode() = default;
  RegistryKeyNode(RegistryKeyNode&&) = default;
  RegistryKeyNode& operator=(RegistryKeyNode&&) = default;
  // Frees the subtree level by level: its depth never reaches the stack.
  ~RegistryKeyNode();

  std::string name;
  bool isVolatile = false;
  std::vector<RegistryValue> values;                       // in order of creation
  std::vector<std::unique_ptr<RegistryKeyNode>> subkeys;  // sorted by RegistryNameLess

  RegistryKeyNode* FindSubkey(std::string_view childName) const;
  // Inserts in enumeration order; the caller checks that none exists.
  RegistryKeyNode* AddSubkey(std::string_view childName, bool childVolatile);
  // Takes over a key whose name is not there yet.
  RegistryKeyNode* AdoptSubkey(std::unique_ptr<RegistryKeyNode> child);
  bool RemoveSubkey(std::string_view childName);

  const RegistryValue* FindValue(std::string_view valueName) const;
  void SetValue(std::string_view valueName, uint32_t type, std::string data);
  bool RemoveValue(std::string_view valueName);

  // Puts every level's subkeys in enumeration order.
  void SortSubkeys();
};

// The two roots the system uses.
struct RegistryTree {
  RegistryTree();
  RegistryKeyNode localMachine;
  RegistryKeyNode classesRoot;

  RegistryKeyNode* Root(std::string_view rootName);
};

// Splits "a\b\c" into its key names; false when a part is not a valid key
// name. The empty path has no parts.
bool SplitRegistryPath(std::string_view path, std::vector<std::string>& parts);

}  // namespace platform
