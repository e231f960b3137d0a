/*
 * Implements the registry calls over one process-wide RegistryStore guarded by g_lock. Each call
 * opens a Session, which takes the lock and points the store at the current path. It then
 * refreshes the store and resolves the handle's saved root and name path against the store's tree,
 * falling back to the built-in defaults tree when the store has no such key. Handles are integers
 * mapped to OpenKey records rather than pointers into a tree, so a key removed meanwhile shows up
 * as ERROR_KEY_DELETED. Writes go through Store().Apply with a callback that resolves the key
 * again in the tree it is given and fills in a RegistryEdit.
 */
#include "platform/registry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/file_system.h"
#include "platform/registry_defaults.h"
#include "platform/registry_store.h"
#include "platform/registry_tree.h"
#include "platform/settings.h"

namespace platform {
namespace {

// The rights that count as writing. Asking for any of them on a built-in key, or while the store
// is not writable, is refused.
constexpr REGSAM kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x10000 /*DELETE*/ |
                                0x40000 /*WRITE_DAC*/ | 0x80000 /*WRITE_OWNER*/;

// What a handle stands for: a root, the path below it as the names were
// found, and the access it was opened with. The key itself is looked up
// again at each call, since another process may have changed the store.
struct OpenKey {
  // The root's name, e.g. "HKEY_CLASSES_ROOT", used to look up that root in a tree.
  std::string root;
  // Names as the tree holds them, as copied by Walk, not as the caller spelled them;
  // RegCreateKeyExA appends the newly made levels in the caller's spelling.
  std::vector<std::string> path;
  REGSAM access = 0;
};

// Guards g_handles, g_nextHandle and every use of the store.
std::mutex g_lock;
std::map<uintptr_t, OpenKey> g_handles;
// Only ever increases, by 4 per handle, so the following opens do not hand out the id of a closed
// handle again.
uintptr_t g_nextHandle = 0x1000;

// Made at first use, after g_lock, so it is gone before g_lock is: its
// changes reach the store file when the program exits or the library is
// unloaded.
struct SharedStore {
  ~SharedStore() {
    std::lock_guard<std::mutex> guard(g_lock);
    store.Flush();
  }
  RegistryStore store;
};

RegistryStore& Store() {
  // A function-local static, so it is made at the first call, and C++ makes that first
  // construction safe across threads.
  static SharedStore shared;
  return shared.store;
}

// Takes the lock and follows the store setting.
struct Session {
  // The store path is worked out again on every call, so the store follows the setting as it is at
  // that moment.
  Session() : guard(g_lock) { Store().UsePath(RegistryStorePath()); }
  std::lock_guard<std::mutex> guard;
};

// The two roots are pseudo-handles with full access and an empty path; any other value must be a
// live entry in g_handles. The record is copied out, so later changes to out leave the map alone.
bool Describe(HKEY key, OpenKey& out) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) {
    out.root = key == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CLASSES_ROOT";
    out.path.clear();
    out.access = KEY_ALL_ACCESS;
    return true;
  }
  auto it = g_handles.find(reinterpret_cast<uintptr_t>(key));
  if (it == g_handles.end()) return false;
  out = it->second;
  return true;
}

// Null when the tree lacks the root or any level of the path.
RegistryKeyNode* Resolve(RegistryTree& tree, const OpenKey& key) {
  RegistryKeyNode* node = tree.Root(key.root);
  for (size_t i = 0; node != nullptr && i < key.path.size(); ++i) node = node->FindSubkey(key.path[i]);
  return node;
}

// Only the parts every edit kind shares are set here; callers fill in the name, type and data.
RegistryEdit EditOf(const OpenKey& key, RegistryEdit::Kind kind, bool isVolatile) {
  RegistryEdit edit;
  edit.kind = kind;
  edit.classesRoot = key.root == "HKEY_CLASSES_ROOT";
  edit.isVolatile = isVolatile;
  edit.path = key.path;
  return edit;
}

HKEY NewHandle(OpenKey key) {
  uintptr_t id = g_nextHandle;
  g_nextHandle += 4;
  g_handles.emplace(id, std::move(key));
  return reinterpret_cast<HKEY>(id);
}

// Walks parts below node, recording the names as stored; stops at the
// first missing one and returns how many were found.
size_t Walk(RegistryKeyNode*& node, const std::vector<std::string>& parts, std::vector<std::string>& names) {
  size_t found = 0;
  // node is left at the deepest key found, and names are appended, not cleared, so passing an
  // OpenKey's path extends it.
  for (; found < parts.size(); ++found) {
    RegistryKeyNode* child = node->FindSubkey(parts[found]);
    if (child == nullptr) break;
    node = child;
    names.push_back(child->name);
  }
  return found;
}

// The key in the store, or else the built-in key of that path (builtIn).
LONG CheckedKey(HKEY key, REGSAM needed, OpenKey& open, RegistryKeyNode*& node, bool& builtIn) {
  // A needed of 0 only checks that the handle is valid.
  if (!Describe(key, open)) return ERROR_INVALID_HANDLE;
  if ((open.access & needed) != needed) return ERROR_ACCESS_DENIED;
  LONG status = Store().Refresh();
  if (status != ERROR_SUCCESS) return status;
  node = Resolve(Store().Tree(), open);
  builtIn = node == nullptr;
  // The whole path is looked up again in the defaults tree, not only the missing tail.
  if (builtIn) node = Resolve(RegistryDefaults(), open);
  if (node == nullptr) return ERROR_KEY_DELETED;
  // Example: a handle to a built-in key used with KEY_SET_VALUE gets ERROR_ACCESS_DENIED; reading
  // it succeeds.
  return builtIn && (needed & kWriteAccess) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

LONG CheckedKey(HKEY key, REGSAM needed, OpenKey& open, RegistryKeyNode*& node) {
  bool builtIn = false;
  return CheckedKey(key, needed, open, node, builtIn);
}

// The buffer must also hold the terminator: "abc" needs *size of at least 4, and on success *size
// becomes 3. On failure *size is left as it was.
bool CopyName(const std::string& name, char* out, DWORD* size) {
  if (*size < name.size() + 1) return false;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return true;
}

// *type is written first, even when the call then fails. With data null and size given, only the
// size is reported. Example: a 10-byte value and *size 8 give ERROR_MORE_DATA, *size 10 and
// nothing copied.
LONG CopyData(const RegistryValue& value, DWORD* type, BYTE* data, DWORD* size) {
  if (type) *type = value.type;
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (size == nullptr) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(value.data.size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, value.data.data(), needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace

// A non-empty QAV_REGISTRY setting wins over the per-user default.
std::string RegistryStorePath() {
  std::string setting = GetSetting("QAV_REGISTRY", "");
  if (!setting.empty()) return setting;
  return UserBaseFolder("XDG_CONFIG_HOME", ".config") + "/qav/registry.reg";
}

void RegistryFlush() {
  Session session;
  Store().Flush();
}

std::string RegistryStoreProblem() {
  Session session;
  return Store().Problem();
}

// Opening a subkey asks no right of the parent handle.
LONG RegOpenKeyExA(HKEY parent, const char* subKey, DWORD, REGSAM access, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Session session;
  OpenKey base;
  RegistryKeyNode* node = nullptr;
  bool builtIn = false;
  LONG status = CheckedKey(parent, 0, base, node, builtIn);
  if (status != ERROR_SUCCESS) return status;
  std::vector<std::string> parts;
  if (!SplitRegistryPath(subKey ? subKey : "", parts)) return ERROR_FILE_NOT_FOUND;
  const size_t depth = base.path.size();
  // When a level is missing from the store, the walk starts over from the parent's path in the
  // defaults. Example: a store with HKEY_CLASSES_ROOT but no ".html" key still opens ".html" from
  // the built-in keys.
  if (Walk(node, parts, base.path) != parts.size()) {
    // A parent that is itself built-in has nothing in the store to retry from.
    if (builtIn) return ERROR_FILE_NOT_FOUND;
    // Drops the names the failed walk through the store appended.
    base.path.resize(depth);
    node = Resolve(RegistryDefaults(), base);
    builtIn = true;
    if (node == nullptr || Walk(node, parts, base.path) != parts.size()) return ERROR_FILE_NOT_FOUND;
  }
  // Write rights are refused on a built-in key or while the store is not writable; read rights are
  // not.
  if ((access & kWriteAccess) && (builtIn || !Store().Writable())) return ERROR_ACCESS_DENIED;
  base.access = access;
  *result = NewHandle(std::move(base));
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY parent, const char* subKey, DWORD, const char*, DWORD options, REGSAM access,
                     const void*, HKEY* result, DWORD* disposition) {
  if (result == nullptr || subKey == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Session session;
  OpenKey base;
  RegistryKeyNode* node = nullptr;
  bool builtIn = false;
  LONG status = CheckedKey(parent, 0, base, node, builtIn);
  if (status != ERROR_SUCCESS) return status;
  // The new key would go into the store, which has no key under a built-in parent.
  if (builtIn) return ERROR_ACCESS_DENIED;
  std::vector<std::string> parts;
  // The depth limit counts the full path, the parent's levels included.
  if (!SplitRegistryPath(subKey, parts) || base.path.size() + parts.size() > kMaxRegistryDepth) {
    return ERROR_INVALID_PARAMETER;
  }
  if ((access & kWriteAccess) && !Store().Writable()) return ERROR_ACCESS_DENIED;

  OpenKey opened = base;
  DWORD outcome = REG_OPENED_EXISTING_KEY;
  if (Walk(node, parts, opened.path) != parts.size()) {
    // Only making a missing key needs KEY_CREATE_SUB_KEY on the parent handle; opening an existing
    // one does not.
    if (!(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    bool makeVolatile = (options & REG_OPTION_VOLATILE) != 0;
    status = Store().Apply([&](RegistryTree& tree, RegistryEdit& edit) {
      // The walk is repeated in the tree Apply hands over, which may differ from the one walked
      // above.
      RegistryKeyNode* at = Resolve(tree, base);
      if (at == nullptr) return ERROR_KEY_DELETED;
      // Clears whatever the first walk appended before walking again.
      opened.path = base.path;
      size_t found = Walk(at, parts, opened.path);
      if (found == parts.size()) return ERROR_SUCCESS;  // another process made it meanwhile
      // The check is made on the deepest key that exists, the one the new levels go under.
      if (at->isVolatile && !makeVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
      // The missing levels keep the caller's spelling, and a single kCreateKey edit carries the
      // full path.
      opened.path.insert(opened.path.end(), parts.begin() + static_cast<std::ptrdiff_t>(found), parts.end());
      edit = EditOf(opened, RegistryEdit::kCreateKey, makeVolatile);
      // Captured by reference, so outcome stays REG_OPENED_EXISTING_KEY when the key turned up in
      // the tree meanwhile.
      outcome = REG_CREATED_NEW_KEY;
      return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
  }
  opened.access = access;
  *result = NewHandle(std::move(opened));
  if (disposition) *disposition = outcome;
  return ERROR_SUCCESS;
}

// Touches only the handle map, so it neither uses a Session nor refreshes the store.
LONG RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(g_lock);
  return g_handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, char* className,
                   DWORD* classSize, void*) {
  if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
  Session session;
  OpenKey open;
  RegistryKeyNode* node = nullptr;
  LONG status = CheckedKey(key, KEY_ENUMERATE_SUB_KEYS, open, node);
  if (status != ERROR_SUCCESS) return status;
  // index counts into the key's subkeys in the order the tree keeps them.
  if (index >= node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  if (!CopyName(node->subkeys[index]->name, name, nameSize)) return ERROR_MORE_DATA;
  // No class names are kept: an empty one is reported, and lastWriteTime is never written.
  if (className != nullptr && classSize != nullptr && *classSize > 0) className[0] = '\0';
  if (classSize != nullptr) *classSize = 0;
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
  if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
  Session session;
  OpenKey open;
  RegistryKeyNode* node = nullptr;
  LONG status = CheckedKey(key, KEY_QUERY_VALUE, open, node);
  if (status != ERROR_SUCCESS) return status;
  if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
  const RegistryValue& value = node->values[index];
  // The name is written before the data, so a short data buffer still gives ERROR_MORE_DATA after
  // the name has been copied.
  if (!CopyName(value.name, name, nameSize)) return ERROR_MORE_DATA;
  return CopyData(value, type, data, dataSize);
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
  Session session;
  OpenKey open;
  RegistryKeyNode* node = nullptr;
  LONG status = CheckedKey(key, KEY_QUERY_VALUE, open, node);
  if (status != ERROR_SUCCESS) return status;
  // A null valueName means the key's unnamed value, looked up as "".
  const RegistryValue* value = node->FindValue(valueName ? valueName : "");
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  return CopyData(*value, type, data, dataSize);
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  std::string name = valueName ? valueName : "";
  // data null with dataSize 0 is allowed and sets an empty value. The checks and the copy happen
  // before the lock is taken.
  if (!ValidRegistryValueName(name) || (data == nullptr && dataSize > 0)) return ERROR_INVALID_PARAMETER;
  std::string bytes;
  if (data != nullptr) bytes.assign(reinterpret_cast<const char*>(data), dataSize);
  Session session;
  OpenKey open;
  RegistryKeyNode* node = nullptr;
  LONG status = CheckedKey(key, KEY_SET_VALUE, open, node);
  if (status != ERROR_SUCCESS) return status;
  return Store().Apply([&](RegistryTree& tree, RegistryEdit& edit) {
    RegistryKeyNode* at = Resolve(tree, open);
    if (at == nullptr) return ERROR_KEY_DELETED;
    // The edit takes the key's volatility, so a value set on a volatile key stays in this process
    // only.
    edit = EditOf(open, RegistryEdit::kSetValue, at->isVolatile);
    edit.name = name;
    edit.type = type;
    edit.data = std::move(bytes);
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueA(HKEY key, const char* valueName) {
  std::string name = valueName ? valueName : "";
  Session session;
  OpenKey open;
  RegistryKeyNode* node = nullptr;
  LONG status = CheckedKey(key, KEY_SET_VALUE, open, node);
  if (status != ERROR_SUCCESS) return status;
  // Checked here against the refreshed tree and again inside Apply, where the tree may differ.
  if (node->FindValue(name) == nullptr) return ERROR_FILE_NOT_FOUND;
  return Store().Apply([&](RegistryTree& tree, RegistryEdit& edit) {
    RegistryKeyNode* at = Resolve(tree, open);
    if (at == nullptr) return ERROR_KEY_DELETED;
    if (at->FindValue(name) == nullptr) return ERROR_FILE_NOT_FOUND;
    edit = EditOf(open, RegistryEdit::kDeleteValue, at->isVolatile);
    edit.name = name;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteKeyA(HKEY parent, const char* subKey) {
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> parts;
  if (!SplitRegistryPath(subKey, parts)) return ERROR_FILE_NOT_FOUND;
  Session session;
  OpenKey base;
  RegistryKeyNode* node = nullptr;
  LONG status = CheckedKey(parent, 0, base, node);
  if (status != ERROR_SUCCESS) return status;
  // Deleting a root itself is refused.
  if (base.path.empty() && parts.empty()) return ERROR_ACCESS_DENIED;  // a root stays
  std::vector<std::string> names;
  // names keeps the spelling the tree holds, so the edit's path matches the stored keys exactly.
  if (Walk(node, parts, names) != parts.size()) return ERROR_FILE_NOT_FOUND;
  // Only a key without subkeys can be deleted.
  if (!node->subkeys.empty()) return ERROR_ACCESS_DENIED;
  return Store().Apply([&](RegistryTree& tree, RegistryEdit& edit) {
    OpenKey target = base;
    target.path.insert(target.path.end(), names.begin(), names.end());
    RegistryKeyNode* victim = Resolve(tree, target);
    // When the parent was found only among the built-in keys, the store tree has no such key and
    // this gives ERROR_FILE_NOT_FOUND.
    if (victim == nullptr) return ERROR_FILE_NOT_FOUND;
    if (!victim->subkeys.empty()) return ERROR_ACCESS_DENIED;
    edit = EditOf(target, RegistryEdit::kDeleteKey, victim->isVolatile);
    return ERROR_SUCCESS;
  });
}

}  // namespace platform
