/*
 * Builds a registry tree from many edits without keeping levels sorted as it grows. New keys and
 * values are appended, and keys_ and values_ map (parent, name) to a position in the parent's
 * vector. Removals only mark slots until Finish compacts them, clears the indexes and sorts both
 * roots.
 */
#include "platform/registry_builder.h"

#include <algorithm>

namespace platform {

RegistryKeyNode* RegistryTreeBuilder::Find(RegistryKeyNode* node, const std::vector<std::string>& path,
                                           size_t levels) const {
  // Returns null as soon as a level is missing; levels may be less than path.size(), as when a
  // delete looks up only the parent.
  for (size_t i = 0; node != nullptr && i < levels; ++i) {
    auto it = keys_.find({node, path[i]});
    node = it == keys_.end() ? nullptr : node->subkeys[it->second].get();
  }
  return node;
}

RegistryKeyNode* RegistryTreeBuilder::Make(RegistryKeyNode* node, const std::vector<std::string>& path,
                                           bool isVolatile) {
  for (const auto& part : path) {
    // try_emplace records the child's future position only for a new name, so an existing key is
    // reused and isVolatile marks only levels made here.
    auto [it, made] = keys_.try_emplace({node, part}, node->subkeys.size());
    if (made) {
      node->subkeys.push_back(std::make_unique<RegistryKeyNode>());
      node->subkeys.back()->name = part;
      node->subkeys.back()->isVolatile = isVolatile;
    }
    node = node->subkeys[it->second].get();
  }
  return node;
}

void RegistryTreeBuilder::SetValue(RegistryKeyNode* key, std::string_view name, uint32_t type, std::string data) {
  // A new name is appended with its position recorded; a known name is overwritten in its slot.
  auto [it, made] = values_.try_emplace({key, std::string(name)}, key->values.size());
  if (made) {
    key->values.push_back(RegistryValue{std::string(name), type, std::move(data)});
    return;
  }
  RegistryValue& value = key->values[it->second];
  value.type = type;
  value.data = std::move(data);
}

void RegistryTreeBuilder::RemoveValue(RegistryKeyNode* key, const std::string& name) {
  auto it = values_.find({key, name});
  if (it == values_.end()) return;
  // The value stays in key->values until Finish. A second removal finds no index entry and does
  // nothing, and a later SetValue of the name appends a fresh value.
  removedValues_.emplace(key, it->second);
  values_.erase(it);
}

void RegistryTreeBuilder::RemoveKey(RegistryKeyNode* parent, const std::string& name) {
  auto it = keys_.find({parent, name});
  if (it == keys_.end()) return;
  // The index keeps entries below the removed key; they name nodes that
  // stay allocated until Finish, so no new key can be mistaken for them.
  removedKeys_.push_back(std::move(parent->subkeys[it->second]));
  // The parent's slot is now null; withGaps_ tells Finish which subkey vectors to squeeze.
  withGaps_.insert(parent);
  keys_.erase(it);
}

void RegistryTreeBuilder::Finish() {
  // One pass over each key that lost values.
  for (auto it = removedValues_.begin(); it != removedValues_.end();) {
    RegistryKeyNode* key = it->first;
    auto& values = key->values;
    size_t kept = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      // removedValues_ orders by key then position, so one key's removals come together and
      // ascending. For example, [a,b,c,d] with 1 and 3 removed moves c to slot 1 and resizes to 2.
      if (it != removedValues_.end() && it->first == key && it->second == i) {
        ++it;
        continue;
      }
      if (kept != i) values[kept] = std::move(values[i]);
      ++kept;
    }
    values.resize(kept);
  }
  for (RegistryKeyNode* key : withGaps_) {
    auto& subkeys = key->subkeys;
    subkeys.erase(std::remove(subkeys.begin(), subkeys.end(), nullptr), subkeys.end());
  }
  // Compaction shifted positions, so the indexes are emptied; removed key nodes are freed only
  // here.
  removedValues_.clear();
  withGaps_.clear();
  removedKeys_.clear();
  keys_.clear();
  values_.clear();
  tree_.localMachine.SortSubkeys();
  tree_.classesRoot.SortSubkeys();
}

}  // namespace platform
