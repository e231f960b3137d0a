// The ad image cache: downloaded images kept in "<folder>/<extension>/<name>",
// indexed by bare file name in memory and in the registry (a key of each
// cache folder's own under the subkey "Cache" of the ad client's key, so
// two programs never share an entry) so the index outlives the process. A
// file older than the existence lifespan goes at its next lookup; a worker
// woken by every
// lookup and add purges the oldest files above the count limit and those
// unused for the usage lifespan. The worker also loads the index, taking
// over this folder's entries that earlier versions kept directly under
// "Cache", so a start does not wait for it, and a stop gives that load up.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "adclient/registry_key.h"
#include "adclient/worker_thread.h"
#include "platform/critical_section.h"
#include "platform/event.h"

class AdCacheManager : public WorkerThread {
 public:
  // A relative folder is taken from the current folder. usageLifespan 0 and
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
  // Moves the file into its cache place and records it.
  bool Add(const std::string& path);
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
  // False when the entry is not of this cache folder.
  bool ReadIndexEntry(RegistryKey& child, CacheEntry& entry) const;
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
  static std::string IndexKeyName(const std::string& folder);
  std::string CachePlace(const std::string& name) const;
  static std::string ExtensionFolder(const std::string& name);
  static bool MoveInto(const std::string& from, const std::string& to);

  int usageLifespan_;
  unsigned existenceLifespan_;
  uint16_t maxFiles_;
  std::string lastHit_;
  std::string folder_;
  std::atomic<bool> busy_{false};  // a pass runs; Purge may also be called directly
  RegistryKey indexKey_;
  platform::CriticalSection lock_;
  std::map<std::string, CacheEntry> entries_;
  std::multimap<int64_t, std::string> timeIndex_;
  platform::Event work_{false, false};
  std::once_flag indexOnce_;
  platform::Event indexLoaded_{true, false};
};
