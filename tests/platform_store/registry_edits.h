// Test helper: one change of the registry tree, as the store applies it.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_edit.h"

namespace scratch {

inline platform::RegistryEdit Edit(platform::RegistryEdit::Kind kind, std::vector<std::string> path,
                                   std::string name = "", std::string data = "",
                                   uint32_t type = platform::REG_BINARY) {
  platform::RegistryEdit edit;
  edit.kind = kind;
  edit.path = std::move(path);
  edit.name = std::move(name);
  edit.type = type;
  edit.data = std::move(data);
  return edit;
}

}  // namespace scratch
