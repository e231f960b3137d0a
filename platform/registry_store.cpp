#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "platform/registry_text.h"
#include "platform/regular_file.h"

namespace platform {
namespace {

// A store larger than this is taken as garbage rather than read.
constexpr off_t kMaxStoreSize = 64 * 1024 * 1024;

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

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, off_t size, std::string& out) {
  out.clear();
  out.reserve(static_cast<size_t>(size));
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (static_cast<off_t>(out.size()) > kMaxStoreSize) return false;
  }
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

bool RegistryStore::Identity::operator==(const Identity& o) const {
  if (present != o.present) return false;
  if (!present) return true;
  return device == o.device && inode == o.inode && size == o.size &&
         modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
}

void RegistryStore::UsePath(const std::string& path) {
  if (path == path_) return;
  path_ = path;
  problem_.clear();
  tree_ = RegistryTree();
  known_ = false;
}

LONG RegistryStore::Refresh() {
  Identity now;
  int fd = OpenRegularFileForRead(path_);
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
  } else {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return ERROR_ACCESS_DENIED;
    }
    now.present = true;
    now.device = st.st_dev;
    now.inode = st.st_ino;
    now.size = st.st_size;
    now.modified = st.st_mtim;
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxStoreSize) {
      close(fd);
      problem_ = path_ + ": not a registry store";
      known_ = false;
      return ERROR_BADDB;
    }
  }
  if (known_ && now == loaded_) {
    if (fd >= 0) close(fd);
    return ERROR_SUCCESS;
  }
  RegistryTree fresh;
  if (fd >= 0) {
    std::string text;
    bool read = ReadAll(fd, now.size, text);
    close(fd);
    std::string error;
    if (!read) {
      problem_ = path_ + ": cannot be read";
      known_ = false;
      return ERROR_BADDB;
    }
    if (!ParseRegistryText(text, fresh, error)) {
      problem_ = path_ + ": " + error;
      known_ = false;
      return ERROR_BADDB;
    }
  }
  KeepVolatile(tree_.localMachine, fresh.localMachine);
  KeepVolatile(tree_.classesRoot, fresh.classesRoot);
  tree_ = std::move(fresh);
  loaded_ = now;
  known_ = true;
  problem_.clear();
  return ERROR_SUCCESS;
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
  RegistryTree work = tree_.Clone();
  bool persistent = false;
  status = change(work, persistent);
  if (status != ERROR_SUCCESS) return status;
  if (persistent && !Save(work)) return ERROR_ACCESS_DENIED;
  tree_ = std::move(work);
  return ERROR_SUCCESS;
}

bool RegistryStore::Save(const RegistryTree& tree) {
  std::string text = FormatRegistryText(tree);
  std::string temp = path_ + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat old;
  bool ok = true;
  if (stat(path_.c_str(), &old) == 0) ok = fchmod(fd, old.st_mode & 07777) == 0;
  struct stat st;
  ok = ok && WriteAll(fd, text) && fsync(fd) == 0 && fstat(fd, &st) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path_.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  loaded_.present = true;
  loaded_.device = st.st_dev;
  loaded_.inode = st.st_ino;
  loaded_.size = st.st_size;
  loaded_.modified = st.st_mtim;
  known_ = true;
  return true;
}

}  // namespace platform
