// The registry tree as kept in its store file and the journal beside it
// (registry_journal.h): loaded again whenever the file changed, following
// the journal as it grows. A change is appended to the journal under the
// file lock, so its cost does not grow with the store; the journal is
// folded into a new store file (written beside it and renamed over it, after
// a sync) when it outgrows the store, and when the process that wrote it
// flushes, as it does at exit. Not thread-safe: registry.cpp serialises the
// calls.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "platform/registry.h"
#include "platform/registry_edit.h"
#include "platform/registry_tree.h"

namespace platform {

class RegistryStore {
 public:
  // Follows the store setting; a new file starts from an empty tree.
  void UsePath(const std::string& path);
  const std::string& Path() const { return path_; }
  const std::string& Problem() const { return problem_; }

  // Brings the tree up to the files' current contents; ERROR_BADDB when
  // the store cannot be read (the tree then stays as it was).
  LONG Refresh();
  RegistryTree& Tree() { return tree_; }

  // The file can be replaced (a file without its owner's write bit counts
  // as read-only, also for a user who could write it anyway).
  bool Writable() const;

  // Under the file lock, with the tree current, change looks at the tree
  // and says what to do in edit (kNone: nothing). An edit of a volatile key
  // changes this process's tree only; any other is written first, and the
  // tree changes only when that went well. ERROR_REGISTRY_QUOTA_LIMIT, and
  // nothing changed, when the store file or its journal would grow past
  // what a load reads.
  using Change = std::function<LONG(RegistryTree& tree, RegistryEdit& edit)>;
  LONG Apply(const Change& change);

  // Writes the changes this process made into the store file itself and
  // syncs it; the journal is then gone. The files are let go until the next
  // call.
  void Flush();
  ~RegistryStore() { Forget(); }

 private:
  struct Identity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    static Identity Of(const struct stat& st);
    bool operator==(const Identity& o) const;
  };

  LONG OpenStore(int& fd, Identity& now);
  bool Unchanged() const;
  LONG Load(int fd, const Identity& now);
  LONG FollowJournal();
  bool Append(const std::string& record);
  bool StartJournal(const std::string& record);
  bool Compact();
  std::string JournalPath() const { return path_ + ".journal"; }

  void Forget();

  std::string path_;
  std::string problem_;
  RegistryTree tree_;
  // The files tree_ follows are held open, so that no new file can take
  // their inode numbers and pass for them.
  int storeFd_ = -1;
  int journalFd_ = -1;
  Identity loaded_;  // the store file tree_ follows
  bool known_ = false;
  uint64_t storeSize_ = 0;
  uint64_t storeHash_ = 0;
  Identity journal_;             // as last read (device and inode)
  bool journalFollows_ = false;  // it belongs to the loaded store file
  off_t journalEnd_ = 0;         // past the last record applied
  bool dirty_ = false;           // this process appended since its last fold
  // FormattedRegistrySize(tree_) or more, once known: a write that would
  // take it past what Load reads is refused.
  int64_t foldSize_ = 0;
  bool foldSizeKnown_ = false;
};

}  // namespace platform
