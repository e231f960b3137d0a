// The store's journal: a writer killed at any moment leaves the store as it
// was before or after the write it was making, never damaged; a journal cut
// short or damaged keeps the records before the damage; a journal of
// another store file is ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_store.h"
#include "platform/registry_text.h"
#include "platform/settings.h"
#include "tests/platform_store/registry_edits.h"
#include "tests/platform_store/scratch.h"

using namespace platform;

namespace {

const std::string kOrdinary =
    "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Duskhollow]\n\"installed_to\"=\"/opt/duskhollow/\"\n";

// Value n: n itself, then bytes that all derive from n, so that a value
// cut short or mixed from two writes shows.
std::string Pattern(uint32_t n) {
  std::string bytes(reinterpret_cast<const char*>(&n), sizeof n);
  bytes.append(1500 + n % 700, static_cast<char>(n * 7));
  return bytes;
}

bool FromPattern(const std::string& bytes, uint32_t& n) {
  if (bytes.size() < sizeof n) return false;
  std::memcpy(&n, bytes.data(), sizeof n);
  return bytes == Pattern(n);
}

LONG Set(const char* path, const char* name, const std::string& bytes) {
  HKEY key = nullptr;
  LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
  return status;
}

LONG Get(const char* path, const char* name, std::string& bytes) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return status;
  DWORD size = 0;
  status = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size);
  bytes.assign(size, '\0');
  if (status == ERROR_SUCCESS) {
    status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()), &size);
  }
  RegCloseKey(key);
  return status;
}

class RegistryJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch::WriteText(store_, kOrdinary);
    SetSettingOverride("QAV_REGISTRY", store_);
  }
  void TearDown() override { ClearSettingOverride("QAV_REGISTRY"); }

  scratch::Folder folder_;
  std::string store_ = folder_ / "registry.reg";
  std::string journal_ = store_ + ".journal";
};

TEST_F(RegistryJournalTest, KilledWriterLeavesTheOldOrTheNewValueWhole) {
  const int kWritesBeforeKill = 3;
  std::mt19937 random(20261215);
  uint32_t stored = 0;  // the value in the store, 0 for none yet
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      for (uint32_t n = stored + 1;; ++n) {
        if (Set("Software\\Crash", "state", Pattern(n)) != ERROR_SUCCESS) _exit(3);
        if (write(fds[1], &n, sizeof n) != sizeof n) _exit(4);
      }
    }
    close(fds[1]);
    // Wait for a few writes it reports, then kill it at a random moment
    // after them (every few rounds during a fold).
    uint32_t acknowledged = stored;
    uint32_t n = 0;
    for (int reported = 0; reported < kWritesBeforeKill && read(fds[0], &n, sizeof n) == sizeof n; ++reported) {
      acknowledged = n;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed by itself: " << status;
    while (read(fds[0], &n, sizeof n) == sizeof n) acknowledged = n;
    close(fds[0]);

    // The store file alone is always a whole store.
    RegistryTree tree;
    std::string error;
    EXPECT_TRUE(ParseRegistryText(scratch::ReadText(store_), tree, error)) << error;
    std::string bytes;
    LONG got = Get("Software\\Crash", "state", bytes);
    if (acknowledged == 0 && got == ERROR_FILE_NOT_FOUND) continue;
    ASSERT_EQ(ERROR_SUCCESS, got);
    ASSERT_TRUE(FromPattern(bytes, stored)) << "a damaged value of " << bytes.size() << " bytes";
    EXPECT_TRUE(stored == acknowledged || stored == acknowledged + 1)
        << "found " << stored << " after " << acknowledged << " was written";
    ASSERT_EQ(ERROR_SUCCESS, Get("Software\\Velmora\\Duskhollow", "installed_to", bytes));
    EXPECT_EQ(std::string("/opt/duskhollow/", 17), bytes);
  }
  EXPECT_GE(stored, 40u * kWritesBeforeKill) << "the writer did not report the writes it was waited for";
}

TEST_F(RegistryJournalTest, WritesAreSharedAtOnceAndReachTheStoreFileAtFlush) {
  ASSERT_EQ(ERROR_SUCCESS, Set("Software\\Velmora\\Duskhollow", "level", "7"));
  EXPECT_EQ(kOrdinary, scratch::ReadText(store_)) << "a write rewrote the store file";
  EXPECT_TRUE(scratch::Exists(journal_));
  auto got = scratch::Run(QAVREG_PATH, {"get", "HKLM\\Software\\Velmora\\Duskhollow", "level"},
                          {"QAV_REGISTRY=" + store_});
  EXPECT_EQ("hex:37\n", got.output);

  RegistryFlush();
  EXPECT_FALSE(scratch::Exists(journal_));
  EXPECT_NE(std::string::npos, scratch::ReadText(store_).find("\"level\"=hex:37\n"));
  // The next write starts a journal of the new store file.
  ASSERT_EQ(ERROR_SUCCESS, Set("Software\\Velmora\\Duskhollow", "level", "8"));
  std::string bytes;
  ASSERT_EQ(ERROR_SUCCESS, Get("Software\\Velmora\\Duskhollow", "level", bytes));
  EXPECT_EQ("8", bytes);
}

// Where each record of a journal begins.
std::vector<size_t> RecordStarts(const std::string& journal) {
  std::vector<size_t> starts;
  for (size_t at = 24; at + 8 <= journal.size();) {
    uint32_t length = 0;
    std::memcpy(&length, journal.data() + at, sizeof length);
    starts.push_back(at);
    at += 8 + length;
  }
  return starts;
}

TEST(RegistryJournalDamageTest, RecordsBeforeTheDamageStandAndTheStoreTakesWrites) {
  struct Case {
    const char* damage;
    std::function<void(std::string& journal)> apply;
    const char* kept;  // of the values a, b and c, in order
  } cases[] = {
      {"none", [](std::string&) {}, "abc"},
      {"last record cut short", [](std::string& j) { j.resize(j.size() - 5); }, "ab"},
      {"a byte of b's record changed", [](std::string& j) { j[RecordStarts(j).at(2) + 12] ^= 1; }, "a"},
      {"length of b's record past the end", [](std::string& j) { j[RecordStarts(j).at(2) + 3] = 0x7f; }, "a"},
      {"header of another store file", [](std::string& j) { j[20] ^= 1; }, ""},
      {"no header", [](std::string& j) { j.resize(10); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    scratch::Folder folder;
    const std::string store = folder / "registry.reg";
    scratch::WriteText(store, kOrdinary);
    // A writer that never flushes leaves its changes in the journal.
    ASSERT_EQ(0, scratch::RunInChild(
                     [&] {
                       SetSettingOverride("QAV_REGISTRY", store);
                       for (const char* name : {"a", "b", "c"}) {
                         if (Set("Software\\Journal", name, name) != ERROR_SUCCESS) return std::string("set");
                       }
                       _exit(0);
                     },
                     std::chrono::seconds(60))
                     .status);
    std::string journal = scratch::ReadText(store + ".journal");
    ASSERT_EQ(4u, RecordStarts(journal).size());
    c.apply(journal);
    scratch::WriteText(store + ".journal", journal);

    SetSettingOverride("QAV_REGISTRY", store);
    std::string kept;
    for (const char* name : {"a", "b", "c"}) {
      std::string bytes;
      if (Get("Software\\Journal", name, bytes) == ERROR_SUCCESS && bytes == name) kept += name;
    }
    EXPECT_EQ(c.kept, kept);
    // A later write goes after the last sound record, and other processes see it.
    ASSERT_EQ(ERROR_SUCCESS, Set("Software\\Journal", "d", "d"));
    ClearSettingOverride("QAV_REGISTRY");
    auto listed = scratch::Run(QAVREG_PATH, {"list", "HKLM\\Software\\Journal"}, {"QAV_REGISTRY=" + store});
    std::string expected;
    for (char name : std::string(c.kept) + "d") expected += std::string("\"") + name + "\"=hex:" + 
        (name == 'a' ? "61" : name == 'b' ? "62" : name == 'c' ? "63" : "64") + "\n";
    EXPECT_EQ(expected, listed.output);
  }
}

// One process's view of the store: its own tree and volatile keys.
class Process {
 public:
  explicit Process(const std::string& path) { store_.UsePath(path); }
  LONG Do(const RegistryEdit& edit) {
    return store_.Apply([&](RegistryTree&, RegistryEdit& out) {
      out = edit;
      return ERROR_SUCCESS;
    });
  }
  // The key at path: "absent", or "stored"/"volatile" with its values and
  // subkeys.
  std::string Look(const std::vector<std::string>& path) {
    if (store_.Refresh() != ERROR_SUCCESS) return "unreadable";
    const RegistryKeyNode* key = &store_.Tree().localMachine;
    for (const auto& part : path) {
      if ((key = key->FindSubkey(part)) == nullptr) return "absent";
    }
    std::string shape = key->isVolatile ? "volatile" : "stored";
    for (const auto& value : key->values) shape += " " + value.name + "=" + value.data;
    for (const auto& child : key->subkeys) shape += " " + child->name + "\\";
    return shape;
  }
  RegistryStore& Store() { return store_; }

 private:
  RegistryStore store_;
};

using scratch::Edit;

// Process A holds Software\S\K as a volatile key when process B, which
// cannot see it, writes a key of that name. A's fold keeps what B wrote, and
// A's tree is the one a full load gives: the store's key in place of the
// volatile one, which stays only where the store has no key of its name.
TEST_F(RegistryJournalTest, AnotherProcessesKeyOfAVolatileKeysNameSurvivesTheFold) {
  const std::vector<std::string> k{"Software", "S", "K"};
  const std::vector<std::string> sub{"Software", "S", "K", "Sub"};
  struct Case {
    const char* write;
    std::vector<RegistryEdit> edits;  // B's
    const char* later;                // what a later process finds at K
    const char* a;                    // and A
  } cases[] = {
      {"a key of that name with a value",
       {Edit(RegistryEdit::kCreateKey, k), Edit(RegistryEdit::kSetValue, k, "v", "b")},
       "stored v=b",
       "stored v=b"},
      {"a subkey below it",
       {Edit(RegistryEdit::kCreateKey, sub)},
       "stored Sub\\",
       "stored Sub\\"},
      {"a key of that name, then its delete",
       {Edit(RegistryEdit::kCreateKey, k), Edit(RegistryEdit::kDeleteKey, k)},
       "absent",
       "volatile"},
  };
  for (bool atFlush : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.write) + (atFlush ? ", fold at flush" : ", fold at the threshold"));
      scratch::WriteText(store_, kOrdinary);
      std::filesystem::remove(journal_);
      Process a(store_);
      ASSERT_EQ(ERROR_SUCCESS, a.Do(Edit(RegistryEdit::kCreateKey, {"Software", "S"})));
      RegistryEdit makeVolatile = Edit(RegistryEdit::kCreateKey, k);
      makeVolatile.isVolatile = true;
      ASSERT_EQ(ERROR_SUCCESS, a.Do(makeVolatile));
      ASSERT_EQ("volatile", a.Look(k));

      Process b(store_);
      for (const RegistryEdit& edit : c.edits) ASSERT_EQ(ERROR_SUCCESS, b.Do(edit));
      if (atFlush) {
        a.Store().Flush();
      } else {
        ASSERT_EQ(ERROR_SUCCESS,
                  a.Do(Edit(RegistryEdit::kSetValue, {"Software", "S"}, "pad", std::string(70000, 'p'))));
      }
      EXPECT_FALSE(scratch::Exists(journal_)) << "no fold";
      EXPECT_EQ(c.a, a.Look(k));
      EXPECT_EQ(c.later, Process(store_).Look(k));
    }
  }
}

// A fold keeps the store's permissions, never its set-id bits.
TEST_F(RegistryJournalTest, FoldKeepsTheStoresPermissionsWithoutItsSetIdBits) {
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {{0644, 0644}, {0600, 0600}, {04666, 0666}, {02640, 0640}, {06755, 0755}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.before);
    scratch::WriteText(store_, kOrdinary);
    ASSERT_EQ(0, chmod(store_.c_str(), c.before));
    Process p(store_);
    ASSERT_EQ(ERROR_SUCCESS, p.Do(Edit(RegistryEdit::kSetValue, {"Software"}, "v", "1")));
    p.Store().Flush();
    ASSERT_FALSE(scratch::Exists(journal_));
    struct stat st;
    ASSERT_EQ(0, stat(store_.c_str(), &st));
    EXPECT_EQ(c.after, st.st_mode & 07777);
  }
}

// What folds of killed processes left beside the store goes at the next
// fold; a user's own files beside it stay through every fold, whatever
// they are named, the leftovers' earlier form included.
TEST_F(RegistryJournalTest, FoldRemovesOnlyTheTemporaryFilesOfKilledFolds) {
  const std::string folder = folder_.path();
  scratch::Folder elsewhere;
  const std::string outside = elsewhere / "outside";
  scratch::WriteText(outside, "outside");
  const std::vector<std::string> leftovers{folder + "/.registry.reg.qavtmp-AbC123",
                                           folder + "/.registry.reg.qavtmp-000000",
                                           folder + "/.registry.reg.journal.qavtmp-x1Y2z3"};
  for (const auto& path : leftovers) scratch::WriteText(path, "; QAV registry store\n[HKEY_LOCAL");
  const std::vector<std::string> users{
      store_ + ".backup",                            // a user's backup of the store
      store_ + ".abc123",                            // the earlier form of a leftover
      store_ + ".AbC123",
      journal_ + ".saved1",
      journal_ + ".x1Y2z3",
      store_ + ".bak",
      store_ + ".ab-123",
      store_ + "X.AbC123",
      folder + "/registry.AbC123",
      folder + "/.registry.reg.qavtmp-AbC12",        // one random character short
      folder + "/.registry.reg.qavtmp-AbC1234",      // one too many
      folder + "/.registry.reg.qavtmp-Ab-123",
      folder + "/registry.reg.qavtmp-AbC123",        // not hidden
      folder + "/.registry.reg.tmp-AbC123",
      folder + "/.registry.regX.qavtmp-AbC123",
      folder + "/.registry.reg.qavtmp-AbC123.backup",
  };
  for (const auto& path : users) scratch::WriteText(path, "keep");
  const std::string linked = folder + "/.registry.reg.qavtmp-Zz9999";
  std::filesystem::create_symlink(outside, linked);
  const std::string subfolder = folder + "/.registry.reg.qavtmp-Qq1111";
  std::filesystem::create_directory(subfolder);

  Process p(store_);
  ASSERT_EQ(ERROR_SUCCESS, p.Do(Edit(RegistryEdit::kSetValue, {"Software"}, "v", "1")));
  for (const auto& path : leftovers) EXPECT_TRUE(scratch::Exists(path)) << path << ": removed by an append";
  for (int fold = 1; fold <= 2; ++fold) {
    SCOPED_TRACE(testing::Message() << "fold " << fold);
    ASSERT_EQ(ERROR_SUCCESS, p.Do(Edit(RegistryEdit::kSetValue, {"Software"}, "v", std::to_string(fold))));
    p.Store().Flush();
    ASSERT_FALSE(scratch::Exists(journal_)) << "no fold";
    for (const auto& path : leftovers) EXPECT_FALSE(scratch::Exists(path)) << path;
    for (const auto& path : users) EXPECT_EQ("keep", scratch::ReadText(path)) << path;
    EXPECT_TRUE(std::filesystem::is_symlink(linked));
    EXPECT_EQ("outside", scratch::ReadText(outside));
    EXPECT_TRUE(std::filesystem::is_directory(subfolder));
  }
  // Nothing else is left: the fold's own temporaries never outlive it.
  std::vector<std::string> expected = users;
  expected.insert(expected.end(), {store_, store_ + ".lock", linked, subfolder});
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_NE(expected.end(), std::find(expected.begin(), expected.end(), entry.path().string())) << entry.path();
  }
}

// The fold's clean-up walks the whole folder, however many names it holds:
// none of the leftovers stays behind the first hundred thousand names.
TEST_F(RegistryJournalTest, FoldRemovesEveryLeftoverOfAFolderOfManyNames) {
  const std::string folder = folder_.path();
  auto make = [&](const std::string& name) {
    const int fd = open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  };
  // Made first: a folder that lists its newest names first lists them last.
  const int kLeftovers = 300;
  for (int i = 0; i < kLeftovers; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, ".registry.reg.qavtmp-%06d", i);
    make(name);
  }
  const int kOthers = 150000;
  for (int i = 0; i < kOthers; ++i) make("game-file-" + std::to_string(i));

  Process p(store_);
  ASSERT_EQ(ERROR_SUCCESS, p.Do(Edit(RegistryEdit::kSetValue, {"Software"}, "v", "1")));
  p.Store().Flush();
  ASSERT_FALSE(scratch::Exists(journal_)) << "no fold";
  int leftovers = 0;
  int others = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".qavtmp-") != std::string::npos) ++leftovers;
    if (name.rfind("game-file-", 0) == 0) ++others;
  }
  EXPECT_EQ(0, leftovers);
  EXPECT_EQ(kOthers, others);
}

}  // namespace
