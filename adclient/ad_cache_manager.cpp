/*
 * Keeps an in-memory map from bare file name to CacheEntry, plus a multimap of times that orders
 * purging, both under lock_. Each entry is mirrored as a registry subkey of indexKey_. The worker
 * loads the index once, taking over earlier keys' entries and then dropping entries whose file is
 * gone, and afterwards purges whenever work_ is signalled. Methods that use the index first wait
 * on indexLoaded_. Files are made, read and deleted only through files_. Add and Store put the
 * file in place first and write its entry after, removing the file again when that write fails.
 */
#include "adclient/ad_cache_manager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "adclient/ad_config.h"
#include "platform/debug_output.h"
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

void Say(const std::string& text) { platform::OutputDebugStringA(("Bannerkit: " + text + "\n").c_str()); }

}  // namespace

AdCacheManager::AdCacheManager(const std::string& folder, int usageLifespan, unsigned existenceLifespan,
                               int maxFiles)
    : usageLifespan_(usageLifespan),
      existenceLifespan_(existenceLifespan),
      maxFiles_(static_cast<uint16_t>(maxFiles)),
      folder_(folder) {
  // A relative folder gets the current folder in front, and trailing '/' are trimmed: "cache/"
  // under "/home/u" gives "/home/u/cache", and a lone "/" stays.
  if (folder_.empty() || folder_[0] != '/') {
    std::string current = platform::CurrentFolder();
    if (!current.empty()) folder_ = current + (current.back() == '/' ? "" : "/") + folder_;
  }
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  if (!files_.Open(folder_)) Say("ad cache: no folder can be opened at " + folder_);
  // Opened after files_.Open has turned folder_ into the real path, so every spelling of one
  // folder names the same key.
  indexKey_.Open(IndexKeyPath(folder_), platform::HKEY_LOCAL_MACHINE, true, true);
  // When Start returns 0, the index is loaded right here, so callers waiting on it are released.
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
  // work_ is cleared after the start, so a signal that Stop left from an earlier run does not set
  // off a purge at once.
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
    // The index follows the events array: 0 is stopEvent_ and ends the worker with 0, 1 is work_
    // and runs a purge, anything else ends it with 1.
    int signalled = platform::Event::WaitAny(events, 2, platform::kInfinite);
    if (signalled == 0) return 0;
    if (signalled != 1) return 1;
    if (!busy_) Purge();
  }
}

void AdCacheManager::LoadIndexOnce() {
  // call_once lets both the constructor and Run call this with a single load. indexLoaded_ is set
  // by every caller, even after a load that a stop gave up, so waiters are released.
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
      // With created 1000 and existenceLifespan_ 600, the entry is kept at now 1600 (difference
      // 600). At 1601 its file and entry go, and the lookup misses.
      if (now - entry->second.created > static_cast<int64_t>(existenceLifespan_)) {
        DeleteCachedFile(key, entry->second);
        Forget(key);
      } else if (files_.IsFile(ExtensionFolder(key), key)) {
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
  // Set after the lock is released; the woken worker's purge takes the same lock.
  work_.Set();
  return found;
}

bool AdCacheManager::Read(const std::string& name, size_t maxBytes, std::string& bytes) const {
  const std::string key = OwnName(name);
  if (key.empty()) {
    errno = ENOENT;
    return false;
  }
  return files_.Read(ExtensionFolder(key), key, maxBytes, bytes);
}

void AdCacheManager::Remove(const std::string& name) {
  const std::string key = OwnName(name);
  if (key.empty()) return;
  WaitForIndex();
  Guard guard(lock_);
  auto entry = entries_.find(key);
  if (entry == entries_.end()) return;
  DeleteCachedFile(key, entry->second);
  Forget(key);
}

bool AdCacheManager::Add(const std::string& path) {
  const std::string key = BareName(path);
  WaitForIndex();
  // Refused always returns false, so Record runs only once the file is in place. work_ is set
  // either way.
  const bool added = IsPlainName(key) && (files_.MoveIn(path, ExtensionFolder(key), key) || Refused(key)) &&
                     Record(key);
  work_.Set();
  return added;
}

bool AdCacheManager::Store(const std::string& name, std::string_view bytes) {
  WaitForIndex();
  const bool added = IsPlainName(name) && (files_.StoreIn(bytes, ExtensionFolder(name), name) || Refused(name)) &&
                     Record(name);
  work_.Set();
  return added;
}

bool AdCacheManager::Refused(const std::string& name) const {
  Say("ad cache: " + name + " not stored at " + CachePlace(name) + ": " + std::strerror(errno));
  return false;
}

bool AdCacheManager::Record(const std::string& name) {
  Guard guard(lock_);
  const int64_t now = Now();
  // Adding a name that is already indexed overwrites its entry and adds a second time element for
  // it.
  CacheEntry& entry = entries_[name];
  entry.path = CachePlace(name);
  entry.created = now;
  entry.lastUse = now;
  timeIndex_.emplace(now, name);
  if (WriteIndexEntry(name, entry)) return true;
  // A file no index entry names would never be purged.
  Say("ad cache: no index entry can be written for " + name + ": the file is not kept");
  files_.Delete(ExtensionFolder(name), name);
  Forget(name);
  return false;
}

void AdCacheManager::Purge() {
  WaitForIndex();
  Guard guard(lock_);
  const size_t count = entries_.size();
  if (count == 0 || (maxFiles_ == 0 && usageLifespan_ == 0)) return;
  busy_ = true;
  // With maxFiles_ 100 and 103 entries the excess is 3, and the three oldest elements not spared
  // go however recently they were used.
  const size_t excess = (maxFiles_ != 0 && count > maxFiles_) ? count - maxFiles_ : 0;
  const int64_t cutoff = Now() - usageLifespan_;
  if (excess > 0 || (usageLifespan_ != 0 && !timeIndex_.empty() && timeIndex_.begin()->first < cutoff)) {
    size_t removed = 0;
    auto element = timeIndex_.begin();
    while (element != timeIndex_.end()) {
      auto entry = entries_.find(element->second);
      const bool hasEntry = entry != entries_.end();
      // The path Lookup last returned is skipped by every pass.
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
      // Elements are ordered by their stored time. The walk ends once the excess is removed and
      // the next element's time is at or after the cutoff, or when the usage rule is off.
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
  // Success is reported as 0, as the NextSubKey loop shows. A nonzero first result means no
  // subkey, and the load ends with none read.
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
  // Deleting a subkey renumbers the rest: the walks only gather, the moves
  // follow them.
  std::vector<EarlierEntry> earlier;
  std::map<std::string, bool> spellings;
  if (!GatherEarlierEntries(root, "", earlier, spellings)) return false;
  std::vector<std::string> folderKeys;
  RegistryKey child;
  if (!root.FirstSubKey(child)) {
    do {
      std::string path;
      // A per-folder key holds no "Name".
      if (child.Name() != ownKey && child.GetString("Name", path) != 0) folderKeys.push_back(child.Name());
    } while (root.NextSubKey(child) == 0);
  }
  child.Close();
  for (const std::string& key : folderKeys) {
    if (!GatherEarlierEntries(root, key, earlier, spellings)) return false;
  }
  std::set<std::string> emptied;
  for (const EarlierEntry& taken : earlier) {
    // Written before the old entry goes: a stop or a crash in between
    // leaves both, and the next load only deletes the old one.
    if (stopEvent_.Wait(0)) return false;
    RegistryKey existing, holder;
    // An entry already under this cache's own key is not overwritten. When it is absent and cannot
    // be written, the old entry stays for the next load to try again.
    if (!indexKey_.OpenChild(taken.name, existing, false, true) && !WriteIndexEntry(taken.name, taken.entry)) continue;
    if (taken.key.empty()) {
      root.DeleteSubKey(taken.name);
    } else if (root.OpenChild(taken.key, holder, false, true)) {
      holder.DeleteSubKey(taken.name);
      emptied.insert(taken.key);
    }
  }
  // Another spelling's key goes once the moves emptied it; one still
  // holding entries stays.
  for (const std::string& key : emptied) root.DeleteSubKey(key);
  return true;
}

bool AdCacheManager::GatherEarlierEntries(RegistryKey& root, const std::string& key,
                                          std::vector<EarlierEntry>& earlier,
                                          std::map<std::string, bool>& spellings) {
  RegistryKey holder, child;
  if (!key.empty() && !root.OpenChild(key, holder, false, true)) return true;
  RegistryKey& walked = key.empty() ? root : holder;
  if (walked.FirstSubKey(child)) return true;
  bool first = true;
  do {
    if (stopEvent_.Wait(0)) return false;
    CacheEntry entry;
    // Only plain names are taken, since the subkey's name becomes a file name in the cache.
    const bool own = IsPlainName(child.Name()) && ReadIndexEntry(child, entry, &spellings);
    if (own) earlier.push_back(EarlierEntry{key, child.Name(), entry});
    // A folder's key holds that folder's entries alone: one not of this
    // folder tells that the rest are not either.
    if (!key.empty() && first && !own) return true;
    first = false;
  } while (walked.NextSubKey(child) == 0);
  return true;
}

bool AdCacheManager::ReadIndexEntry(RegistryKey& child, CacheEntry& entry, std::map<std::string, bool>* spellings) const {
  child.GetString("Name", entry.path);
  // For folder "/c", "/c/png/a.png" passes, but "/cache/png/a.png" does not, because of the '/'
  // appended to the folder.
  if (entry.path.compare(0, folder_.size() + 1, folder_ + "/") != 0) {
    if (!spellings || !IsOtherSpelling(entry.path, child.Name(), *spellings)) return false;
    entry.path = CachePlace(child.Name());
  }
  int created = 0, lastUse = 0;
  child.GetDWORD("DownLoad", created);
  child.GetDWORD("Request", lastUse);
  // Times are stored as 32-bit values read as int and widened through uint32_t, so a stored -1
  // reads back as 4294967295.
  entry.created = static_cast<uint32_t>(created);
  entry.lastUse = static_cast<uint32_t>(lastUse);
  return true;
}

bool AdCacheManager::IsOtherSpelling(const std::string& path, const std::string& name,
                                     std::map<std::string, bool>& spellings) const {
  // For "a.png" the place is "/png/a.png", so "/home/u/link/png/a.png" leaves the spelling
  // "/home/u/link". That spelling counts only when its realpath equals folder_, and each spelling
  // is resolved once and its answer kept.
  const std::string place = "/" + ExtensionFolder(name) + "/" + name;
  if (!IsPlainName(name) || path.size() <= place.size() ||
      path.compare(path.size() - place.size(), place.size(), place) != 0) {
    return false;
  }
  const std::string spelling = path.substr(0, path.size() - place.size());
  auto known = spellings.find(spelling);
  if (known != spellings.end()) return known->second;
  char* real = realpath(spelling.c_str(), nullptr);
  const bool same = real != nullptr && folder_ == real;
  std::free(real);
  spellings.emplace(spelling, same);
  return same;
}

void AdCacheManager::LoadIndexEntry(RegistryKey& child) {
  // An entry of another cache folder is not this cache's: neither loaded
  // nor deleted.
  CacheEntry entry;
  if (!ReadIndexEntry(child, entry)) return;
  const std::string& key = child.Name();
  entries_[key] = entry;
  // Loaded entries are ordered by their last use, while Record orders new ones by their creation
  // time.
  timeIndex_.emplace(entry.lastUse, key);
}

void AdCacheManager::DropMissingFiles() {
  Guard guard(lock_);
  std::vector<std::string> missing;
  for (const auto& [key, entry] : entries_) {
    // An entry of this folder not at its own cache place is dropped too:
    // the index is outside input and must not steer the cache to other
    // files.
    if (!IsPlainName(key) || entry.path != CachePlace(key) || !files_.IsFile(ExtensionFolder(key), key)) {
      missing.push_back(key);
    }
  }
  // Keys are gathered first and forgotten after the loop, because Forget erases from entries_.
  for (const std::string& key : missing) Forget(key);
}

bool AdCacheManager::WriteIndexEntry(const std::string& name, const CacheEntry& entry) {
  RegistryKey child;
  // The chain stops at the first failed step, so false may leave a partly written subkey.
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
  // Scans linearly and erases only the first element naming name. Another element for the same
  // name stays until a purge reaches it, and with no entry left the purge only erases that
  // element.
  for (auto element = timeIndex_.begin(); element != timeIndex_.end(); ++element) {
    if (element->second == name) {
      timeIndex_.erase(element);
      return;
    }
  }
}

void AdCacheManager::DeleteCachedFile(const std::string& name, const CacheEntry& entry) {
  if (IsPlainName(name) && entry.path == CachePlace(name)) files_.Delete(ExtensionFolder(name), name);
}

std::string AdCacheManager::IndexKeyPath(const std::string& folder) {
  return IndexRootPath() + "\\" + IndexKeyName(folder);
}

std::string AdCacheManager::IndexRootPath() { return std::string(AdConfigKeys::kRegistryKey) + "\\Cache"; }

std::string AdCacheManager::IndexKeyName(const std::string& folder) {
  // A key name holds at most 255 bytes and ignores case, a folder neither:
  // a hash of the folder names its key.
  char name[17];
  // 16 hex digits and the terminating NUL fill the 17 bytes.
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(platform::StoreTextHash(folder)));
  return name;
}

std::string AdCacheManager::OwnName(const std::string& name) const {
  const std::string key = BareName(name);
  // With folder_ "/c", "a.png" and "/c/png/a.png" both give "a.png". "/x/png/a.png" and
  // "png/a.png" give an empty name, which Read turns into ENOENT.
  return IsPlainName(key) && (name == key || name == CachePlace(key)) ? key : std::string();
}

std::string AdCacheManager::CachePlace(const std::string& name) const {
  return folder_ + "/" + ExtensionFolder(name) + "/" + name;
}

std::string AdCacheManager::ExtensionFolder(const std::string& name) {
  // Takes the text after the last dot: "a.b.gif" gives "gif" and "a" gives "Misc". "a." gives an
  // empty extension, which AdCacheFiles takes as the cache folder itself.
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "Misc" : name.substr(dot + 1);
}
