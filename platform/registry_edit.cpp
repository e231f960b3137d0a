/*
 * Applies edits directly to a tree kept in enumeration order by giving ApplyEditTo a policy built
 * on the node's own sorted lookup, insert and removal.
 */
#include "platform/registry_edit.h"

namespace platform {
namespace {

// A tree kept in enumeration order, changed in place.
struct SortedKeys {
  static RegistryKeyNode* Find(RegistryKeyNode* node, const std::vector<std::string>& path, size_t levels) {
    for (size_t i = 0; node != nullptr && i < levels; ++i) node = node->FindSubkey(path[i]);
    return node;
  }
  // Reuses each existing level and adds the rest, so isVolatile marks only the added ones. Nothing
  // is returned because ApplyEditTo ignores Make's result.
  static void Make(RegistryKeyNode* node, const std::vector<std::string>& path, bool isVolatile) {
    for (const auto& part : path) {
      RegistryKeyNode* child = node->FindSubkey(part);
      node = child ? child : node->AddSubkey(part, isVolatile);
    }
  }
  static void SetValue(RegistryKeyNode* key, const std::string& name, uint32_t type, const std::string& data) {
    key->SetValue(name, type, data);
  }
  static void RemoveValue(RegistryKeyNode* key, const std::string& name) { key->RemoveValue(name); }
  static void RemoveKey(RegistryKeyNode* parent, const std::string& name) { parent->RemoveSubkey(name); }
};

}  // namespace

void ApplyRegistryEdit(RegistryTree& tree, const RegistryEdit& edit) {
  SortedKeys keys;
  ApplyEditTo(keys, tree, edit);
}

}  // namespace platform
