#include "platform/registry_builder.h"

#include <memory>

namespace platform {

RegistryKeyNode* RegistryTreeBuilder::Key(RegistryKeyNode* root, const std::vector<std::string>& parts) {
  RegistryKeyNode* node = root;
  for (const auto& part : parts) {
    auto [it, made] = keys_.try_emplace({node, part}, node->subkeys.size());
    if (made) {
      node->subkeys.push_back(std::make_unique<RegistryKeyNode>());
      node->subkeys.back()->name = part;
    }
    node = node->subkeys[it->second].get();
  }
  return node;
}

void RegistryTreeBuilder::SetValue(RegistryKeyNode* key, std::string_view name, uint32_t type, std::string data) {
  auto [it, made] = values_.try_emplace({key, std::string(name)}, key->values.size());
  if (made) {
    key->values.push_back(RegistryValue{std::string(name), type, std::move(data)});
    return;
  }
  RegistryValue& value = key->values[it->second];
  value.type = type;
  value.data = std::move(data);
}

void RegistryTreeBuilder::Finish() {
  keys_.clear();
  values_.clear();
  tree_.localMachine.SortSubkeys();
  tree_.classesRoot.SortSubkeys();
}

}  // namespace platform
