// One change of the registry tree, as the store applies it to its tree and
// records it in its journal.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry_tree.h"

namespace platform {

struct RegistryEdit {
  enum Kind : uint8_t { kNone = 0, kCreateKey = 1, kSetValue = 2, kDeleteValue = 3, kDeleteKey = 4 };
  Kind kind = kNone;
  bool classesRoot = false;  // else HKEY_LOCAL_MACHINE
  bool isVolatile = false;   // for kCreateKey: kept in this process only
  std::vector<std::string> path;  // the key, below its root
  std::string name;               // the value
  uint32_t type = 0;
  std::string data;
};

// The edit's meaning, once, for any tree that offers Find, Make, SetValue,
// RemoveValue and RemoveKey. A key that is not there makes the edit do
// nothing (its record cannot have come from this tree).
template <class Keys>
void ApplyEditTo(Keys& keys, RegistryTree& tree, const RegistryEdit& edit) {
  RegistryKeyNode* root = edit.classesRoot ? &tree.classesRoot : &tree.localMachine;
  if (edit.kind == RegistryEdit::kCreateKey) {
    keys.Make(root, edit.path, edit.isVolatile);
    return;
  }
  if (edit.kind == RegistryEdit::kDeleteKey) {
    if (edit.path.empty()) return;
    RegistryKeyNode* parent = keys.Find(root, edit.path, edit.path.size() - 1);
    if (parent != nullptr) keys.RemoveKey(parent, edit.path.back());
    return;
  }
  RegistryKeyNode* key = keys.Find(root, edit.path, edit.path.size());
  if (key == nullptr) return;
  if (edit.kind == RegistryEdit::kSetValue) keys.SetValue(key, edit.name, edit.type, edit.data);
  if (edit.kind == RegistryEdit::kDeleteValue) keys.RemoveValue(key, edit.name);
}

// Applies edit to a tree in enumeration order.
void ApplyRegistryEdit(RegistryTree& tree, const RegistryEdit& edit);

}  // namespace platform
