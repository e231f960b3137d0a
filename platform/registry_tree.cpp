/*
 * Keeps keys and values in memory, with names compared without regard to ASCII case. Subkeys stay
 * sorted by RegistryNameLess, so finding, adding, adopting and removing them all binary-search
 * through LowerBound. Values stay in a vector that is searched in order. The destructor and
 * SortSubkeys both walk with an explicit stack, so a deep tree does not deepen the call stack.
 */
#include "platform/registry_tree.h"

#include <algorithm>

#include "platform/control_bytes.h"

namespace platform {
namespace {
// Only ASCII upper case folds; bytes above 0x7F stay as they are.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool RegistryNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// Compares folded bytes as unsigned, and a proper prefix sorts first: "abc" comes before "ABD" and
// "ab" before "abc". "Ab" and "aB" are neither less than the other, which keeps this consistent
// with RegistryNamesEqual.
bool RegistryNameLess(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(Fold(a[i]));
    auto y = static_cast<unsigned char>(Fold(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool ValidRegistryKeyName(std::string_view name) {
  // Empty names fail, which also makes SplitRegistryPath refuse empty parts.
  if (name.empty() || name.size() > 255) return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return c == '\\' || IsControlByte(c); });
}

bool ValidRegistryValueName(std::string_view name) {
  // The empty name passes: it is the key's default value.
  return name.size() <= 16383 && !HasControlBytes(name);
}

RegistryKeyNode::~RegistryKeyNode() {
  // Children are taken out before any node is destroyed, so each destructor run in the loop finds
  // no subkeys to walk and none recurses.
  std::vector<std::unique_ptr<RegistryKeyNode>> pending = std::move(subkeys);
  while (!pending.empty()) {
    std::unique_ptr<RegistryKeyNode> node = std::move(pending.back());
    pending.pop_back();
    if (!node) continue;  // a key moved into another tree
    for (auto& child : node->subkeys) pending.push_back(std::move(child));
    // Drops the moved-from entries before the node is destroyed at the end of this iteration.
    node->subkeys.clear();
  }
}

namespace {
using Subkeys = std::vector<std::unique_ptr<RegistryKeyNode>>;

Subkeys::const_iterator LowerBound(const Subkeys& subkeys, std::string_view childName) {
  return std::lower_bound(subkeys.begin(), subkeys.end(), childName,
                          [](const std::unique_ptr<RegistryKeyNode>& k, std::string_view n) {
                            // Valid only while subkeys is sorted by RegistryNameLess; returns the
                            // first child not less than childName.
                            return RegistryNameLess(k->name, n);
                          });
}
}  // namespace

RegistryKeyNode* RegistryKeyNode::FindSubkey(std::string_view childName) const {
  auto it = LowerBound(subkeys, childName);
  // An equal name is never less, so the lower bound lands on it if it exists.
  if (it != subkeys.end() && RegistryNamesEqual((*it)->name, childName)) return it->get();
  return nullptr;
}

RegistryKeyNode* RegistryKeyNode::AddSubkey(std::string_view childName, bool childVolatile) {
  auto node = std::make_unique<RegistryKeyNode>();
  node->name = std::string(childName);
  node->isVolatile = childVolatile;
  return AdoptSubkey(std::move(node));
}

RegistryKeyNode* RegistryKeyNode::AdoptSubkey(std::unique_ptr<RegistryKeyNode> child) {
  // Inserting at the lower bound keeps subkeys sorted.
  auto it = LowerBound(subkeys, child->name);
  return subkeys.insert(it, std::move(child))->get();
}

bool RegistryKeyNode::RemoveSubkey(std::string_view childName) {
  auto it = LowerBound(subkeys, childName);
  if (it == subkeys.end() || !RegistryNamesEqual((*it)->name, childName)) return false;
  subkeys.erase(it);
  return true;
}

const RegistryValue* RegistryKeyNode::FindValue(std::string_view valueName) const {
  for (const auto& v : values) {
    // A linear search, because values keep creation order and are not sorted.
    if (RegistryNamesEqual(v.name, valueName)) return &v;
  }
  return nullptr;
}

void RegistryKeyNode::SetValue(std::string_view valueName, uint32_t type, std::string data) {
  for (auto& v : values) {
    // An existing value keeps its place and the case of its first name; only type and data change.
    if (RegistryNamesEqual(v.name, valueName)) {
      v.type = type;
      v.data = std::move(data);
      return;
    }
  }
  values.push_back(RegistryValue{std::string(valueName), type, std::move(data)});
}

bool RegistryKeyNode::RemoveValue(std::string_view valueName) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (RegistryNamesEqual(it->name, valueName)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

void RegistryKeyNode::SortSubkeys() {
  std::vector<RegistryKeyNode*> pending{this};
  while (!pending.empty()) {
    RegistryKeyNode* node = pending.back();
    pending.pop_back();
    // Sorts one level, then pushes its children, so every level ends up sorted without recursion.
    std::sort(node->subkeys.begin(), node->subkeys.end(),
              [](const std::unique_ptr<RegistryKeyNode>& a, const std::unique_ptr<RegistryKeyNode>& b) {
                return RegistryNameLess(a->name, b->name);
              });
    for (auto& child : node->subkeys) pending.push_back(child.get());
  }
}

RegistryTree::RegistryTree() {
  localMachine.name = "HKEY_LOCAL_MACHINE";
  classesRoot.name = "HKEY_CLASSES_ROOT";
}

RegistryKeyNode* RegistryTree::Root(std::string_view rootName) {
  // Matches any case, so "hkey_local_machine" finds localMachine.
  if (RegistryNamesEqual(rootName, localMachine.name)) return &localMachine;
  if (RegistryNamesEqual(rootName, classesRoot.name)) return &classesRoot;
  return nullptr;
}

bool SplitRegistryPath(std::string_view path, std::vector<std::string>& parts) {
  parts.clear();
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    // With no backslash left, the length is npos and the rest is taken. "a\b" gives "a" and "b";
    // two backslashes in a row, or one at the end, give an empty part and fail.
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (!ValidRegistryKeyName(part)) return false;
    parts.emplace_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace platform
