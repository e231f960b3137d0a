// The registry tree as kept in its store file: loaded again whenever the
// file changed, changed under the file lock and written back atomically.
// Not thread-safe: registry.cpp serialises the calls.
#pragma once
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <string>

#include "platform/registry.h"
#include "platform/registry_tree.h"

namespace platform {

class RegistryStore {
 public:
  // Follows the store setting; a new file starts from an empty tree.
  void UsePath(const std::string& path);
  const std::string& Path() const { return path_; }
  const std::string& Problem() const { return problem_; }

  // Brings the tree up to the file's current contents; ERROR_BADDB when
  // the file cannot be read as a store (the tree then stays as it was).
  LONG Refresh();
  RegistryTree& Tree() { return tree_; }

  // The file can be replaced (a file without its owner's write bit counts
  // as read-only, also for a user who could write it anyway).
  bool Writable() const;

  // Runs change on a copy of the current tree while holding the file lock.
  // change sets persistent when it touched a non-volatile key; such changes
  // are written to the file. The tree only changes when all went well.
  using Change = std::function<LONG(RegistryTree& tree, bool& persistent)>;
  LONG Apply(const Change& change);

 private:
  struct Identity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const Identity& o) const;
  };

  bool Save(const RegistryTree& tree);

  std::string path_;
  std::string problem_;
  RegistryTree tree_;
  Identity loaded_;
  bool known_ = false;  // tree_ matches loaded_
};

}  // namespace platform
