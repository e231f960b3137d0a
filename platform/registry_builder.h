// Fills a registry tree from a long list of changes in time proportional to
// n log n, whatever order the keys come in: subkeys are appended and found
// through an index, and put in enumeration order once at the end.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry_tree.h"

namespace platform {

class RegistryTreeBuilder {
 public:
  // tree must be empty; it is in enumeration order only after Finish.
  explicit RegistryTreeBuilder(RegistryTree& tree) : tree_(tree) {}

  // The key at parts below root, with every missing level made.
  RegistryKeyNode* Key(RegistryKeyNode* root, const std::vector<std::string>& parts);
  void SetValue(RegistryKeyNode* key, std::string_view name, uint32_t type, std::string data);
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
};

}  // namespace platform
