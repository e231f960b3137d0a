// The ad image cache: downloaded images kept in "<folder>/<extension>/<name>",
// indexed by bare file name in memory and in the registry (a key of each
// cache folder's own under the subkey "Cache" of the ad client's key, named
// after the folder's real path, so two programs never share an entry and
// one folder has one key however it is spelled) so the index outlives the
// process. A file stays only when its index entry was written. Below the
// folder no link is ever followed (see AdCacheFiles). A
// file older than the existence lifespan goes at its next lookup; a worker
// woken by every
// lookup and add purges the oldest files above the count limit and those
// unused for the usage lifespan. The worker also loads the index, taking
// over this folder's entries that earlier versions kept directly under
// "Cache" or under the key of another spelling of the folder's path, so a
// start does not wait for it, and a stop gives that load up.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "adclient/ad_cache_files.h"
#include "adclient/registry_key.h"
#include "adclient/worker_thread.h"
#include "platform/critical_section.h"
#include "platform/event.h"

class AdCacheManager : public WorkerThread {
 public:
  // A relative folder is taken from the current folder, and the folder is
  // made when missing, with the folders above it. usageLifespan 0 and
  // maxFiles 0 switch their purge rule off; only the low 16 bits of
  // maxFiles count.
  AdCacheManager(const std::string& folder, int usageLifespan, unsigned existenceLifespan, int maxFiles);
  ~AdCacheManager() override;

  int Run() override;
  int Start() override;
  void Stop() override;

  // name may be a path or a URL path: only its file name is looked up. True
  // with the cached file's path when it is cached, not expired and on disk.
  bool Lookup(const std::string& name, std::string& path);
  // Reads the cached file of name (a bare file name, or the path Lookup
  // gives for it) through the cache folder as it was opened, never through
  // a link: a path elsewhere is refused (ENOENT). Its bytes, at most
  // maxBytes (EFBIG when larger), go to bytes.
  bool Read(const std::string& name, size_t maxBytes, std::string& bytes) const;
  // Deletes the cached file of name (named as Read takes it) and forgets
  // its entry, so that the next lookup misses it: for a file that turns out
  // unusable before its time is up.
  void Remove(const std::string& name);
  // Moves the file into its cache place and records it. False, with no
  // file kept, when the place or its index entry cannot be written.
  bool Add(const std::string& path);
  // Stores bytes as the cached file of name (a bare file name) and records
  // it, as Add does.
  bool Store(const std::string& name, std::string_view bytes);
  // The folder's real path once it could be made.
  const std::string& GetFolder() const { return folder_; }
  // The registry path of the index of the cache in folder (as GetFolder
  // gives it).
  static std::string IndexKeyPath(const std::string& folder);
  // The key holding every cache folder's index key.
  static std::string IndexRootPath();

  // One purge pass; the worker runs one after every lookup and add.
  void Purge();
  size_t Count();

 private:
  struct CacheEntry {
    std::string path;
    int64_t created = 0;  // seconds since 1970, written to the index as DWORDs
    int64_t lastUse = 0;
  };

  // Once, on the worker when it runs: every other use waits for it.
  void LoadIndexOnce();
  void WaitForIndex();
  // False when a stop gave it up: the entries loaded so far stay, and no
  // file is checked.
  bool LoadIndex();
  // Moves the entries of this folder that earlier versions kept directly
  // under the index root into this cache's own key. False when a stop gave
  // it up: what is not moved yet stays where it was.
  bool TakeOverEarlierEntries();
  // An entry another key holds that belongs in this cache's own.
  struct EarlierEntry {
    std::string key;  // under the index root; empty for the root itself
    std::string name;
    CacheEntry entry;
  };
  // Gathers the entries of this folder in the key named key under root.
  // False when a stop gave it up.
  bool GatherEarlierEntries(RegistryKey& root, const std::string& key, std::vector<EarlierEntry>& earlier,
                            std::map<std::string, bool>& spellings);
  // False when the entry is not of this cache folder. With spellings, an
  // entry at its own place under another spelling of the folder's path is
  // taken too, its path then spelled as this cache's; spellings keeps
  // whether each spelling names this folder.
  bool ReadIndexEntry(RegistryKey& child, CacheEntry& entry, std::map<std::string, bool>* spellings = nullptr) const;
  bool IsOtherSpelling(const std::string& path, const std::string& name, std::map<std::string, bool>& spellings) const;
  // Says why the file of name could not be put at its place; false.
  bool Refused(const std::string& name) const;
  // Indexes the file just put at the place of name; when its entry cannot
  // be written the file goes again.
  bool Record(const std::string& name);
  void LoadIndexEntry(RegistryKey& child);
  void DropMissingFiles();
  // False when the entry is not wholly written.
  bool WriteIndexEntry(const std::string& name, const CacheEntry& entry);
  void DeleteIndexEntry(const std::string& name);
  // Drops the entry, its index subkey and its first time-index element.
  void Forget(const std::string& name);
  void EraseTimeElement(const std::string& name);
  // Deletes the entry's file, but only from its own place in the cache.
  void DeleteCachedFile(const std::string& name, const CacheEntry& entry);
  // The bare file name of name when name is that or the path of its own
  // cache place; empty otherwise.
  std::string OwnName(const std::string& name) const;
  static std::string IndexKeyName(const std::string& folder);
  std::string CachePlace(const std::string& name) const;
  static std::string ExtensionFolder(const std::string& name);

  int usageLifespan_;
  unsigned existenceLifespan_;
  uint16_t maxFiles_;
  std::string lastHit_;
  std::string folder_;
  AdCacheFiles files_;
  std::atomic<bool> busy_{false};  // a pass runs; Purge may also be called directly
  RegistryKey indexKey_;
  platform::CriticalSection lock_;
  std::map<std::string, CacheEntry> entries_;
  std::multimap<int64_t, std::string> timeIndex_;
  platform::Event work_{false, false};
  std::once_flag indexOnce_;
  platform::Event indexLoaded_{true, false};
};
