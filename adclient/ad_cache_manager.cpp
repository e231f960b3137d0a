#include "adclient/ad_cache_manager.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "adclient/ad_config.h"
#include "adclient/path_util.h"
#include "platform/file_system.h"
#include "platform/registry_journal.h"

namespace {

using Guard = std::lock_guard<platform::CriticalSection>;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// What follows the last '\' or '/'.
std::string BareName(const std::string& name) {
  size_t separator = name.find_last_of("\\/");
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

// A name that stays a single file name inside its extension folder.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/") == std::string::npos;
}

}  // namespace

AdCacheManager::AdCacheManager(const std::string& folder, int usageLifespan, unsigned existenceLifespan,
                               int maxFiles)
    : usageLifespan_(usageLifespan),
      existenceLifespan_(existenceLifespan),
      maxFiles_(static_cast<uint16_t>(maxFiles)),
      folder_(folder) {
  if (folder_.empty() || folder_[0] != '/') {
    std::string current = platform::CurrentFolder();
    if (!current.empty()) folder_ = current + (current.back() == '/' ? "" : "/") + folder_;
  }
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  platform::CreateDirectoryA(folder_.c_str());
  indexKey_.Open(IndexKeyPath(folder_), platform::HKEY_LOCAL_MACHINE, true, true);
  if (!Start()) LoadIndexOnce();
}

AdCacheManager::~AdCacheManager() {
  Stop();
  Guard guard(lock_);
  entries_.clear();
  timeIndex_.clear();
}

int AdCacheManager::Start() {
  int running = WorkerThread::Start();
  work_.Reset();
  return running;
}

void AdCacheManager::Stop() {
  work_.Set();
  WorkerThread::Stop();
}

int AdCacheManager::Run() {
  LoadIndexOnce();
  platform::Event* events[] = {&stopEvent_, &work_};
  while (true) {
    int signalled = platform::Event::WaitAny(events, 2, platform::kInfinite);
    if (signalled == 0) return 0;
    if (signalled != 1) return 1;
    if (!busy_) Purge();
  }
}

void AdCacheManager::LoadIndexOnce() {
  std::call_once(indexOnce_, [this] {
    if (LoadIndex()) DropMissingFiles();
  });
  indexLoaded_.Set();
}

void AdCacheManager::WaitForIndex() { indexLoaded_.Wait(platform::kInfinite); }

size_t AdCacheManager::Count() {
  WaitForIndex();
  Guard guard(lock_);
  return entries_.size();
}

bool AdCacheManager::Lookup(const std::string& name, std::string& path) {
  const std::string key = BareName(name);
  bool found = false;
  WaitForIndex();
  {
    Guard guard(lock_);
    auto entry = entries_.find(key);
    if (entry != entries_.end()) {
      int64_t now = Now();
      if (now - entry->second.created > static_cast<int64_t>(existenceLifespan_)) {
        DeleteCachedFile(key, entry->second);
        Forget(key);
      } else if (PathExists(entry->second.path)) {
        path = entry->second.path;
        lastHit_ = path;
        // A file added or looked up within the same second keeps its index
        // entry as it is: a store write costs a whole file write.
        if (entry->second.lastUse != now) {
          entry->second.lastUse = now;
          WriteIndexEntry(key, entry->second);
        }
        found = true;
      }
    }
    if (!found) path.clear();
  }
  work_.Set();
  return found;
}

bool AdCacheManager::Add(const std::string& path) {
  const std::string key = BareName(path);
  bool added = false;
  WaitForIndex();
  if (IsPlainName(key)) {
    platform::CreateDirectoryA((folder_ + "/" + ExtensionFolder(key)).c_str());
    const int64_t now = Now();
    const std::string target = CachePlace(key);
    if (MoveInto(path, target)) {
      Guard guard(lock_);
      CacheEntry& entry = entries_[key];
      entry.path = target;
      entry.created = now;
      entry.lastUse = now;
      timeIndex_.emplace(now, key);
      WriteIndexEntry(key, entry);
      added = true;
    }
  }
  work_.Set();
  return added;
}

void AdCacheManager::Purge() {
  WaitForIndex();
  Guard guard(lock_);
  const size_t count = entries_.size();
  if (count == 0 || (maxFiles_ == 0 && usageLifespan_ == 0)) return;
  busy_ = true;
  const size_t excess = (maxFiles_ != 0 && count > maxFiles_) ? count - maxFiles_ : 0;
  const int64_t cutoff = Now() - usageLifespan_;
  if (excess > 0 || (usageLifespan_ != 0 && !timeIndex_.empty() && timeIndex_.begin()->first < cutoff)) {
    size_t removed = 0;
    auto element = timeIndex_.begin();
    while (element != timeIndex_.end()) {
      auto entry = entries_.find(element->second);
      const bool hasEntry = entry != entries_.end();
      const bool spared = hasEntry && entry->second.path == lastHit_;
      const bool unused = usageLifespan_ != 0 && hasEntry && entry->second.lastUse < cutoff;
      if (!spared && (removed < excess || unused)) {
        if (hasEntry) {
          DeleteIndexEntry(entry->first);
          DeleteCachedFile(entry->first, entry->second);
          entries_.erase(entry);
        }
        element = timeIndex_.erase(element);
        ++removed;
      } else {
        ++element;
      }
      if (element != timeIndex_.end() && removed >= excess && (usageLifespan_ == 0 || element->first >= cutoff)) {
        break;
      }
    }
  }
  busy_ = false;
}

bool AdCacheManager::LoadIndex() {
  Guard guard(lock_);
  if (!TakeOverEarlierEntries()) return false;
  RegistryKey child;
  if (indexKey_.FirstSubKey(child)) return true;
  do {
    // The cache is going away: its stop does not wait for the rest.
    if (stopEvent_.Wait(0)) return false;
    LoadIndexEntry(child);
  } while (indexKey_.NextSubKey(child) == 0);
  return true;
}

bool AdCacheManager::TakeOverEarlierEntries() {
  RegistryKey root;
  if (!root.Open(IndexRootPath(), platform::HKEY_LOCAL_MACHINE, false, true)) return true;
  const std::string ownKey = IndexKeyName(folder_);
  // Deleting a subkey renumbers the rest: the walk only gathers, the moves
  // follow it.
  std::vector<std::pair<std::string, CacheEntry>> earlier;
  RegistryKey child;
  if (!root.FirstSubKey(child)) {
    do {
      if (stopEvent_.Wait(0)) return false;
      CacheEntry entry;
      // A per-folder key holds no "Name"; an entry of another folder is
      // left for its own cache.
      if (child.Name() != ownKey && IsPlainName(child.Name()) && ReadIndexEntry(child, entry)) {
        earlier.emplace_back(child.Name(), entry);
      }
    } while (root.NextSubKey(child) == 0);
  }
  child.Close();
  for (const auto& [name, entry] : earlier) {
    // Written before the old entry goes: a stop or a crash in between
    // leaves both, and the next load only deletes the old one.
    if (stopEvent_.Wait(0)) return false;
    RegistryKey existing;
    if (indexKey_.OpenChild(name, existing, false, true) || WriteIndexEntry(name, entry)) root.DeleteSubKey(name);
  }
  return true;
}

bool AdCacheManager::ReadIndexEntry(RegistryKey& child, CacheEntry& entry) const {
  child.GetString("Name", entry.path);
  if (entry.path.compare(0, folder_.size() + 1, folder_ + "/") != 0) return false;
  int created = 0, lastUse = 0;
  child.GetDWORD("DownLoad", created);
  child.GetDWORD("Request", lastUse);
  entry.created = static_cast<uint32_t>(created);
  entry.lastUse = static_cast<uint32_t>(lastUse);
  return true;
}

void AdCacheManager::LoadIndexEntry(RegistryKey& child) {
  // An entry of another cache folder is not this cache's: neither loaded
  // nor deleted.
  CacheEntry entry;
  if (!ReadIndexEntry(child, entry)) return;
  const std::string& key = child.Name();
  entries_[key] = entry;
  timeIndex_.emplace(entry.lastUse, key);
}

void AdCacheManager::DropMissingFiles() {
  Guard guard(lock_);
  std::vector<std::string> missing;
  for (const auto& [key, entry] : entries_) {
    // An entry of this folder not at its own cache place is dropped too:
    // the index is outside input and must not steer the cache to other
    // files.
    if (!PathExists(entry.path) || !IsPlainName(key) || entry.path != CachePlace(key)) missing.push_back(key);
  }
  for (const std::string& key : missing) Forget(key);
}

bool AdCacheManager::WriteIndexEntry(const std::string& name, const CacheEntry& entry) {
  RegistryKey child;
  return indexKey_.OpenChild(name, child, true, true) && child.SetString("Name", entry.path) &&
         child.SetDWORD("DownLoad", static_cast<int>(static_cast<uint32_t>(entry.created))) &&
         child.SetDWORD("Request", static_cast<int>(static_cast<uint32_t>(entry.lastUse)));
}

void AdCacheManager::DeleteIndexEntry(const std::string& name) { indexKey_.DeleteSubKey(name); }

void AdCacheManager::Forget(const std::string& name) {
  DeleteIndexEntry(name);
  EraseTimeElement(name);
  entries_.erase(name);
}

void AdCacheManager::EraseTimeElement(const std::string& name) {
  for (auto element = timeIndex_.begin(); element != timeIndex_.end(); ++element) {
    if (element->second == name) {
      timeIndex_.erase(element);
      return;
    }
  }
}

void AdCacheManager::DeleteCachedFile(const std::string& name, const CacheEntry& entry) {
  if (IsPlainName(name) && entry.path == CachePlace(name)) platform::DeleteFileA(entry.path.c_str());
}

std::string AdCacheManager::IndexKeyPath(const std::string& folder) {
  return IndexRootPath() + "\\" + IndexKeyName(folder);
}

std::string AdCacheManager::IndexRootPath() { return std::string(AdConfigKeys::kRegistryKey) + "\\Cache"; }

std::string AdCacheManager::IndexKeyName(const std::string& folder) {
  // A key name holds at most 255 bytes and ignores case, a folder neither:
  // a hash of the folder names its key.
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(platform::StoreTextHash(folder)));
  return name;
}

std::string AdCacheManager::CachePlace(const std::string& name) const {
  return folder_ + "/" + ExtensionFolder(name) + "/" + name;
}

std::string AdCacheManager::ExtensionFolder(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "Misc" : name.substr(dot + 1);
}

bool AdCacheManager::MoveInto(const std::string& from, const std::string& to) {
  // A file already in its place stays: copying it onto itself and deleting
  // the source would lose it.
  if (from == to) return PathExists(to);
  if (platform::MoveFileA(from.c_str(), to.c_str())) return true;
  if (!platform::CopyFileA(from.c_str(), to.c_str(), false)) return false;
  platform::DeleteFileA(from.c_str());
  return true;
}
