#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "platform/registry_builder.h"
#include "platform/registry_journal.h"
#include "platform/registry_text.h"
#include "platform/regular_file.h"

namespace platform {
namespace {

// A store or journal larger than this is taken as garbage rather than read.
constexpr off_t kMaxStoreSize = 64 * 1024 * 1024;
// The journal is folded into the store once it is larger than the store
// and this: a fold then costs no more than the appends before it.
constexpr off_t kFoldAfter = 64 * 1024;
// Refresh's answer when the files changed while it read them.
constexpr LONG kReadAgain = -1;

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool MakeFolders(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  std::string parent = ParentOf(folder);
  if (parent != folder && !MakeFolders(parent)) return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// From offset to the end, at most kMaxStoreSize bytes in all; false with
// EFBIG past that.
bool ReadFrom(int fd, off_t offset, std::string& out) {
  out.clear();
  char buf[65536];
  while (true) {
    ssize_t n = pread(fd, buf, sizeof buf, offset + static_cast<off_t>(out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (offset + static_cast<off_t>(out.size()) > kMaxStoreSize) {
      errno = EFBIG;
      return false;
    }
  }
}

// A file written in place of another keeps its permissions, but never its
// set-id bits; a new one is its owner's only.
mode_t KeptPermissions(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0600;
}

// The edit reaches a key this process holds as volatile: its record is
// another process's, which could not see that key, so its key of the same
// name is the store's and takes the volatile key's place.
bool ReachesVolatileKey(const RegistryTree& tree, const RegistryEdit& edit) {
  const RegistryKeyNode* key = edit.classesRoot ? &tree.classesRoot : &tree.localMachine;
  for (size_t level = 0; level < edit.path.size() && key != nullptr; ++level) {
    key = key->FindSubkey(edit.path[level]);
    if (key != nullptr && key->isVolatile) return true;
  }
  return false;
}

// The journal at fd whole. One past the limit cannot be read as a journal:
// like a damaged one it gives no records, and the next write replaces it.
bool ReadJournal(int fd, const struct stat& st, std::string& out) {
  out.clear();
  if (st.st_size > kMaxStoreSize) return true;
  if (ReadFrom(fd, 0, out)) return true;
  out.clear();
  return errno == EFBIG;
}

void Hold(int& held, int fd) {
  if (held >= 0) close(held);
  held = fd;
}

// Carries this process's volatile keys over into a tree just loaded.
void KeepVolatile(RegistryKeyNode& from, RegistryKeyNode& into) {
  std::vector<std::pair<RegistryKeyNode*, RegistryKeyNode*>> pending{{&from, &into}};
  while (!pending.empty()) {
    auto [source, target] = pending.back();
    pending.pop_back();
    for (auto& child : source->subkeys) {
      if (!child) continue;
      RegistryKeyNode* match = target->FindSubkey(child->name);
      if (child->isVolatile) {
        if (match == nullptr) target->AdoptSubkey(std::move(child));
      } else if (match != nullptr && !match->isVolatile) {
        pending.emplace_back(child.get(), match);
      }
    }
  }
}

class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = OpenRegularFileForWrite(path, O_RDWR | O_CREAT);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

RegistryStore::Identity RegistryStore::Identity::Of(const struct stat& st) {
  Identity identity;
  identity.present = true;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  identity.modified = st.st_mtim;
  return identity;
}

bool RegistryStore::Identity::operator==(const Identity& o) const {
  if (present != o.present) return false;
  if (!present) return true;
  return device == o.device && inode == o.inode && size == o.size &&
         modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
}

void RegistryStore::UsePath(const std::string& path) {
  if (path == path_) return;
  Flush();
  path_ = path;
  problem_.clear();
  tree_ = RegistryTree();
}

void RegistryStore::Forget() {
  Hold(storeFd_, -1);
  Hold(journalFd_, -1);
  known_ = false;
  journal_ = Identity();
  journalFollows_ = false;
  journalEnd_ = 0;
}

// fd is -1 when there is no store file.
LONG RegistryStore::OpenStore(int& fd, Identity& now) {
  fd = OpenRegularFileForRead(path_);
  if (fd < 0) {
    struct stat st;
    int reason = errno;
    if (stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      problem_ = path_ + ": not a registry store";
      known_ = false;
      return ERROR_BADDB;
    }
    if (reason != ENOENT && reason != ENOTDIR) {
      problem_ = path_ + ": cannot be opened";
      return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    fd = -1;
    return ERROR_ACCESS_DENIED;
  }
  now = Identity::Of(st);
  if (st.st_size > kMaxStoreSize) {
    close(fd);
    fd = -1;
    problem_ = path_ + ": not a registry store";
    known_ = false;
    return ERROR_BADDB;
  }
  return ERROR_SUCCESS;
}

// The store file at the path is still the one loaded (a look that opens
// nothing).
bool RegistryStore::Unchanged() const {
  struct stat st;
  Identity now;
  if (stat(path_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    now = Identity::Of(st);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return false;
  }
  return now == loaded_;
}

LONG RegistryStore::Refresh() {
  // Files replaced while being read are read again; a writer holds the
  // lock only for a moment, so this ends.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    LONG status;
    if (known_ && Unchanged()) {
      status = FollowJournal();
    } else {
      int fd = -1;
      Identity now;
      status = OpenStore(fd, now);
      if (status != ERROR_SUCCESS) return status;
      status = Load(fd, now);
    }
    if (status != kReadAgain) return status;
    known_ = false;
  }
  problem_ = path_ + ": changes faster than it can be read";
  return ERROR_ACCESS_DENIED;
}

// Reads the store file at fd (closing it) and its journal into a fresh tree.
LONG RegistryStore::Load(int fd, const Identity& now) {
  std::string text;
  if (fd >= 0 && !ReadFrom(fd, 0, text)) {
    close(fd);
    problem_ = path_ + ": cannot be read";
    known_ = false;
    return ERROR_BADDB;
  }
  std::string journal;
  Identity journalNow;
  int journalFd = OpenRegularFileForRead(JournalPath());
  struct stat st;
  if (journalFd < 0) {
    if (stat(JournalPath().c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      if (fd >= 0) close(fd);
      problem_ = JournalPath() + ": not a registry journal";
      known_ = false;
      return ERROR_BADDB;
    }
  } else if (fstat(journalFd, &st) != 0 || !ReadJournal(journalFd, st, journal)) {
    if (fd >= 0) close(fd);
    close(journalFd);
    problem_ = JournalPath() + ": cannot be read";
    known_ = false;
    return ERROR_BADDB;
  } else {
    journalNow = Identity::Of(st);
  }
  // A store file replaced meanwhile may have left a journal of the new one.
  int check = -1;
  Identity after;
  bool same = OpenStore(check, after) == ERROR_SUCCESS && after == now;
  if (check >= 0) close(check);
  RegistryTree fresh;
  RegistryTreeBuilder builder(fresh);
  std::string error;
  bool parsed = same && ParseRegistryText(text, builder, fresh, error);
  Hold(storeFd_, fd);
  Hold(journalFd_, journalFd);
  if (!same) return kReadAgain;
  if (!parsed) {
    problem_ = path_ + ": " + error;
    known_ = false;
    return ERROR_BADDB;
  }
  uint64_t hash = StoreTextHash(text);
  journalFollows_ = now.present && JournalFollows(journal, text.size(), hash);
  journalEnd_ = 0;
  if (journalFollows_) {
    std::string_view records = std::string_view(journal).substr(kJournalHeaderSize);
    journalEnd_ = static_cast<off_t>(kJournalHeaderSize +
                                     ReadJournalRecords(records, [&](const RegistryEdit& e) { builder.Apply(e); }));
  }
  builder.Finish();
  KeepVolatile(tree_.localMachine, fresh.localMachine);
  KeepVolatile(tree_.classesRoot, fresh.classesRoot);
  tree_ = std::move(fresh);
  loaded_ = now;
  storeSize_ = text.size();
  storeHash_ = hash;
  journal_ = journalNow;
  known_ = true;
  foldSizeKnown_ = false;
  problem_.clear();
  return ERROR_SUCCESS;
}

// Applies what other processes appended since the last look.
LONG RegistryStore::FollowJournal() {
  struct stat st;
  bool present = stat(JournalPath().c_str(), &st) == 0;
  if (present != journal_.present) return kReadAgain;
  if (!present) return ERROR_SUCCESS;
  if (st.st_dev != journal_.device || st.st_ino != journal_.inode || st.st_size < journalEnd_) return kReadAgain;
  if (!journalFollows_ || st.st_size == journalEnd_) return ERROR_SUCCESS;
  std::string tail;
  if (st.st_size > kMaxStoreSize || !ReadFrom(journalFd_, journalEnd_, tail)) return kReadAgain;
  // A record that reaches a volatile key of ours is left to a full load,
  // which decides between the two keys as it always does.
  bool reachesVolatile = false;
  journalEnd_ += static_cast<off_t>(ReadJournalRecords(tail, [&](const RegistryEdit& e) {
    reachesVolatile = reachesVolatile || ReachesVolatileKey(tree_, e);
    if (reachesVolatile) return;
    if (foldSizeKnown_) foldSize_ += FormattedRegistryGrowth(tree_, e);
    ApplyRegistryEdit(tree_, e);
  }));
  return reachesVolatile ? kReadAgain : ERROR_SUCCESS;
}

bool RegistryStore::Writable() const {
  struct stat st;
  if (stat(path_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR) || access(path_.c_str(), W_OK) != 0) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  // The new file is made beside the old one (or in the nearest folder that
  // exists, where the missing ones will be made).
  std::string folder = ParentOf(path_);
  while (stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    std::string up = ParentOf(folder);
    if (up == folder) return false;
    folder = up;
  }
  return S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) && access(folder.c_str(), W_OK | X_OK) == 0;
}

LONG RegistryStore::Apply(const Change& change) {
  if (!Writable() || !MakeFolders(ParentOf(path_))) return ERROR_ACCESS_DENIED;
  FileLock lock(path_ + ".lock");
  if (!lock.Held()) return ERROR_ACCESS_DENIED;
  LONG status = Refresh();
  if (status != ERROR_SUCCESS) return status;
  RegistryEdit edit;
  status = change(tree_, edit);
  if (status != ERROR_SUCCESS || edit.kind == RegistryEdit::kNone) return status;
  if (edit.isVolatile) {
    ApplyRegistryEdit(tree_, edit);
    return ERROR_SUCCESS;
  }
  // Nothing is written that the loader would refuse: not the store file
  // the tree folds into, nor the journal.
  const int64_t growth = FormattedRegistryGrowth(tree_, edit);
  if (!foldSizeKnown_ || foldSize_ + growth > kMaxStoreSize) {
    foldSize_ = static_cast<int64_t>(FormattedRegistrySize(tree_));
    foldSizeKnown_ = true;
  }
  if (foldSize_ + growth > kMaxStoreSize) return ERROR_REGISTRY_QUOTA_LIMIT;
  std::string record = EncodeJournalRecord(edit);
  const size_t journalBefore = journalFollows_ ? static_cast<size_t>(journalEnd_) : kJournalHeaderSize;
  if (!loaded_.present || journalBefore + record.size() > static_cast<size_t>(kMaxStoreSize)) {
    // The first change, or one the journal has no room for, writes the
    // store file itself.
    ApplyRegistryEdit(tree_, edit);
    if (Compact()) return ERROR_SUCCESS;
    known_ = false;  // the next look drops the change again
    return ERROR_ACCESS_DENIED;
  }
  if (!Append(record)) return ERROR_ACCESS_DENIED;
  ApplyRegistryEdit(tree_, edit);
  foldSize_ += growth;
  if (journalEnd_ > std::max(kFoldAfter, loaded_.size)) Compact();  // else it stays in the journal
  return ERROR_SUCCESS;
}

bool RegistryStore::Append(const std::string& record) {
  if (!journalFollows_) return StartJournal(record);
  int fd = OpenRegularFileForWrite(JournalPath(), O_WRONLY);
  if (fd < 0) return false;
  struct stat st;
  // Anything past the last whole record was cut short by a writer that died.
  bool ok = fstat(fd, &st) == 0 && st.st_dev == journal_.device && st.st_ino == journal_.inode &&
            (st.st_size == journalEnd_ || ftruncate(fd, journalEnd_) == 0);
  if (ok && !WriteWholeAt(fd, record, journalEnd_)) {
    ok = false;
    if (ftruncate(fd, journalEnd_) != 0) known_ = false;
  }
  close(fd);
  if (!ok) return false;
  journalEnd_ += static_cast<off_t>(record.size());
  dirty_ = true;
  return true;
}

// A new journal for the loaded store file, replacing any stale one.
bool RegistryStore::StartJournal(const std::string& record) {
  struct stat written;
  int fd = ReplaceFileWhole(JournalPath(), JournalHeader(storeSize_, storeHash_) + record,
                            KeptPermissions(JournalPath()), false, written);
  if (fd < 0) return false;
  Hold(journalFd_, fd);
  journal_ = Identity::Of(written);
  journalFollows_ = true;
  journalEnd_ = written.st_size;
  dirty_ = true;
  return true;
}

// Writes the tree as the new store file; the journal is then stale, and
// removed, with what folds of killed processes left beside them.
bool RegistryStore::Compact() {
  std::string text = FormatRegistryText(tree_);
  if (text.size() > static_cast<size_t>(kMaxStoreSize)) {
    errno = EFBIG;
    return false;
  }
  struct stat written;
  int fd = ReplaceFileWhole(path_, text, KeptPermissions(path_), true, written);
  if (fd < 0) return false;
  Hold(storeFd_, fd);
  Hold(journalFd_, -1);
  unlink(JournalPath().c_str());
  RemoveStaleReplacements({path_, JournalPath()});
  loaded_ = Identity::Of(written);
  known_ = true;
  storeSize_ = text.size();
  storeHash_ = StoreTextHash(text);
  foldSize_ = static_cast<int64_t>(text.size());
  foldSizeKnown_ = true;
  journal_ = Identity();
  journalFollows_ = false;
  journalEnd_ = 0;
  dirty_ = false;
  return true;
}

void RegistryStore::Flush() {
  if (dirty_ && Writable()) {
    dirty_ = false;
    FileLock lock(path_ + ".lock");
    if (lock.Held() && Refresh() == ERROR_SUCCESS && journalFollows_ &&
        journalEnd_ > static_cast<off_t>(kJournalHeaderSize) && !Compact()) {
      // The store file could not be written: the journal at least is on disk.
      fdatasync(journalFd_);
    }
  }
  Forget();
}

}  // namespace platform
