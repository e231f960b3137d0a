// Shared pieces of the HTTP tests: a running kit, a fixed time zone, a
// scratch folder, file helpers, and one way to run an operation in either
// mode and wait for its end.
#pragma once
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kit/async_op.h"
#include "kit/kit_core.h"

namespace httptest {

using QAVAPI::AsyncOp;
using QAVAPI::KitStatus;

constexpr const char* kDate = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr time_t kTime = 784111777;
constexpr uint32_t kRunLimitMs = 30000;

inline const char* ModeName(int mode) { return mode == QAVAPI::kModeAsync ? "Async" : "Blocking"; }

class Waiter : public QAVAPI::Completion {
 public:
  void Complete(QAVAPI::SmartPtr<AsyncOp>) override {
    std::lock_guard<std::mutex> guard(mutex_);
    ++count_;
    done_.notify_all();
  }
  bool Wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count_ > 0; });
  }
  int Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int count_ = 0;
};

// A gate a test holds a server's reply at until it lets it go.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Runs op in mode with a time limit and returns its final status once its
// completion has been delivered.
inline KitStatus RunToEnd(AsyncOp* op, int mode, uint32_t timeoutMs = kRunLimitMs) {
  QAVAPI::SmartPtr<Waiter> waiter = new Waiter();
  op->SetCompletion(waiter);
  op->Run(mode, timeoutMs);
  if (!waiter->Wait(static_cast<int>(timeoutMs) + 30000)) return QAVAPI::QS_Pending;
  return op->GetStatus();
}

// Finishes at once: run through the pump after a completion, it is
// delivered only after what the kit queued before it.
class Immediate : public AsyncOp {
 protected:
  void Execute() override { Finish(QAVAPI::QS_Success); }
};

inline void WriteFile(const std::string& path, const std::string& content, time_t modified = 0) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (modified != 0) {
    utimbuf times{modified, modified};
    ::utime(path.c_str(), &times);
  }
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

inline time_t FileTime(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

inline std::string Pattern(size_t size) {
  std::string text(size, '\0');
  uint32_t x = 12345;
  for (char& c : text) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return text;
}

// TZ=UTC, a kit with its threads, and a scratch folder that is also the
// current folder while the test runs.
class KitFixture {
 public:
  KitFixture() {
    const char* zone = std::getenv("TZ");
    hadZone_ = zone != nullptr;
    if (hadZone_) oldZone_ = zone;
    setenv("TZ", "UTC", 1);
    tzset();
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) oldFolder_ = cwd;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qav-http-XXXXXX";
    if (::mkdtemp(&pattern[0])) folder_ = pattern;
    if (!folder_.empty() && ::chdir(folder_.c_str()) != 0) folder_.clear();
    core_ = std::make_unique<QAVAPI::KitCore>(true, true, false);
  }
  ~KitFixture() {
    core_.reset();
    if (!oldFolder_.empty() && ::chdir(oldFolder_.c_str()) != 0) oldFolder_.clear();
    if (!folder_.empty()) ::nftw(folder_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (hadZone_) {
      setenv("TZ", oldZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  const std::string& Folder() const { return folder_; }
  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }
  // The names in the folder, hidden ones included, in order.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  bool hadZone_ = false;
  std::string oldZone_;
  std::string oldFolder_;
  std::string folder_;
  std::unique_ptr<QAVAPI::KitCore> core_;
};

// Records what the folder holds as the completion runs, then removes the
// files there, as a game may. Read once Wait has returned.
class FolderAtCompletion : public Waiter {
 public:
  FolderAtCompletion(const KitFixture& kit, std::vector<std::string> files) : kit_(kit), files_(std::move(files)) {}
  void Complete(QAVAPI::SmartPtr<AsyncOp> op) override {
    entries = kit_.Entries();
    for (const std::string& file : files_) {
      contents.push_back(ReadFile(file));
      ::unlink(file.c_str());
    }
    Waiter::Complete(op);
  }
  std::vector<std::string> entries;
  std::vector<std::string> contents;

 private:
  const KitFixture& kit_;
  std::vector<std::string> files_;
};

}  // namespace httptest
