// Fills a registry tree from a long list of changes in time proportional to
// n log n, whatever order the keys come in: subkeys are appended and found
// through an index, removals leave gaps, and Finish closes the gaps and puts
// every level in enumeration order once.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry_edit.h"
#include "platform/registry_tree.h"

namespace platform {

class RegistryTreeBuilder {
 public:
  // tree must be empty; it is in enumeration order only after Finish.
  explicit RegistryTreeBuilder(RegistryTree& tree) : tree_(tree) {}

  // The key at the first levels of path below node, or null.
  RegistryKeyNode* Find(RegistryKeyNode* node, const std::vector<std::string>& path, size_t levels) const;
  // The key at path below node, with every missing level made.
  RegistryKeyNode* Make(RegistryKeyNode* node, const std::vector<std::string>& path, bool isVolatile = false);
  void SetValue(RegistryKeyNode* key, std::string_view name, uint32_t type, std::string data);
  void RemoveValue(RegistryKeyNode* key, const std::string& name);
  void RemoveKey(RegistryKeyNode* parent, const std::string& name);
  void Apply(const RegistryEdit& edit) { ApplyEditTo(*this, tree_, edit); }
  void Finish();

 private:
  struct NameLess {
    bool operator()(const std::pair<const RegistryKeyNode*, std::string>& a,
                    const std::pair<const RegistryKeyNode*, std::string>& b) const {
      if (a.first != b.first) return a.first < b.first;
      return RegistryNameLess(a.second, b.second);
    }
  };
  using Index = std::map<std::pair<const RegistryKeyNode*, std::string>, size_t, NameLess>;

  RegistryTree& tree_;
  Index keys_;    // (parent, name) -> position in parent's subkeys
  Index values_;  // (key, name) -> position in key's values
  std::set<std::pair<RegistryKeyNode*, size_t>> removedValues_;
  std::vector<std::unique_ptr<RegistryKeyNode>> removedKeys_;  // freed at Finish
  std::set<RegistryKeyNode*> withGaps_;                         // keys that lost a subkey
};

}  // namespace platform
