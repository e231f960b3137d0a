#include "adclient/ad_cache_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adclient/registry_key.h"
#include "platform/debug_output.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "tests/platform_store/scratch.h"

using namespace platform;

namespace {

constexpr int kDay = 86400;
constexpr unsigned kWeek = 604800;

class AdCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSettingOverride("QAV_REGISTRY", folder_ / "registry.reg"); }
  void TearDown() override {
    cache_.reset();
    ClearSettingOverride("QAV_REGISTRY");
  }

  std::unique_ptr<AdCacheManager> Make(int usage = kDay, unsigned existence = kWeek, int maxFiles = 100) {
    return std::make_unique<AdCacheManager>(cacheFolder_, usage, existence, maxFiles);
  }

  bool OpenIndex(RegistryKey& index) const {
    return index.Open(AdCacheManager::IndexKeyPath(cacheFolder_), HKEY_LOCAL_MACHINE, true, true);
  }
  // An index entry as an earlier process left it, with its file in place.
  void Seed(const std::string& name, int64_t created, int64_t lastUse, bool withFile = true) {
    const std::string path = cacheFolder_ + "/gif/" + name;
    if (withFile) scratch::WriteText(path, name);
    SeedIndex(name, path, created, lastUse);
  }
  void SeedIndex(const std::string& name, const std::string& path, int64_t created, int64_t lastUse) {
    SeedEntry(AdCacheManager::IndexKeyPath(cacheFolder_), name, path, created, lastUse);
  }
  // An entry under any index key: the earlier layout kept them all directly
  // under the index root.
  static void SeedEntry(const std::string& keyPath, const std::string& name, const std::string& path,
                        int64_t created, int64_t lastUse) {
    RegistryKey index, child;
    ASSERT_TRUE(index.Open(keyPath, HKEY_LOCAL_MACHINE, true, true));
    ASSERT_TRUE(index.OpenChild(name, child, true, true));
    ASSERT_TRUE(child.SetString("Name", path));
    ASSERT_TRUE(child.SetDWORD("DownLoad", static_cast<int>(static_cast<uint32_t>(created))));
    ASSERT_TRUE(child.SetDWORD("Request", static_cast<int>(static_cast<uint32_t>(lastUse))));
  }
  bool Indexed(const std::string& name) const {
    return !IndexedAt(AdCacheManager::IndexKeyPath(cacheFolder_), name).empty();
  }
  // The entry's "Name", empty when there is no such entry.
  static std::string IndexedAt(const std::string& keyPath, const std::string& name) {
    RegistryKey index, child;
    std::string path;
    if (index.Open(keyPath, HKEY_LOCAL_MACHINE, false, true) && index.OpenChild(name, child, false, true)) {
      child.GetString("Name", path);
    }
    return path;
  }
  // Fills the store with values until not even a byte more fits: any write
  // then fails with ERROR_REGISTRY_QUOTA_LIMIT.
  static void FillStore() {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QAV\\Filler", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const std::string bytes(16 << 20, 'x');
    int values = 0;
    LONG last = ERROR_SUCCESS;
    for (size_t size = bytes.size(); size > 0; size /= 2) {
      while ((last = RegSetValueExA(key, ("v" + std::to_string(values)).c_str(), 0, REG_BINARY,
                                    reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(size))) ==
             ERROR_SUCCESS) {
        ++values;
      }
    }
    RegCloseKey(key);
    ASSERT_EQ(ERROR_REGISTRY_QUOTA_LIMIT, last);
  }
  // A downloaded image waiting to be added.
  std::string Download(const std::string& name, const std::string& content = "image") {
    const std::string path = cacheFolder_ + "/" + name;
    scratch::WriteText(path, content);
    return path;
  }
  std::string Place(const std::string& name) const { return cacheFolder_ + "/gif/" + name; }
  // Regular files in the cache folder's "gif" folder.
  size_t CachedFiles() const {
    size_t files = 0;
    for (const auto& item : std::filesystem::directory_iterator(cacheFolder_ + "/gif")) files += item.is_regular_file();
    return files;
  }

  scratch::Folder folder_;
  std::string cacheFolder_ = folder_ / "AdCache";
  std::unique_ptr<AdCacheManager> cache_;
  const int64_t now_ = std::time(nullptr);
};

TEST_F(AdCacheTest, AddMovesIntoTheExtensionFolderAndWritesTheIndex) {
  cache_ = Make();
  const int64_t before = std::time(nullptr);
  ASSERT_TRUE(cache_->Add(Download("ad.gif", "GIF89a")));
  const int64_t after = std::time(nullptr);
  EXPECT_FALSE(scratch::Exists(cacheFolder_ + "/ad.gif"));
  EXPECT_EQ("GIF89a", scratch::ReadText(Place("ad.gif")));

  RegistryKey index, child;
  ASSERT_TRUE(OpenIndex(index));
  ASSERT_TRUE(index.OpenChild("ad.gif", child, false, true));
  std::string path;
  int created = 0, lastUse = 0;
  EXPECT_EQ(0, child.GetString("Name", path));
  EXPECT_EQ(Place("ad.gif"), path);
  EXPECT_EQ(0, child.GetDWORD("DownLoad", created));
  EXPECT_EQ(0, child.GetDWORD("Request", lastUse));
  EXPECT_EQ(created, lastUse);
  EXPECT_GE(static_cast<uint32_t>(created), before);
  EXPECT_LE(static_cast<uint32_t>(created), after);

  ASSERT_TRUE(cache_->Add(Download("readme")));
  EXPECT_TRUE(scratch::Exists(cacheFolder_ + "/Misc/readme"));
  ASSERT_TRUE(cache_->Add(Download("photo.JPG")));
  EXPECT_TRUE(scratch::Exists(cacheFolder_ + "/JPG/photo.JPG"));
}

TEST_F(AdCacheTest, LookupByNameOrAnyPathOfIt) {
  cache_ = Make();
  ASSERT_TRUE(cache_->Add(Download("ad.gif")));
  for (const std::string name : {"ad.gif", "/img/ad.gif", "C:\\x\\ad.gif", "http://ads.example/a/ad.gif"}) {
    SCOPED_TRACE(name);
    std::string path = "stale";
    EXPECT_TRUE(cache_->Lookup(name, path));
    EXPECT_EQ(Place("ad.gif"), path);
  }
  std::string path = "stale";
  EXPECT_FALSE(cache_->Lookup("AD.gif", path));
  EXPECT_EQ("", path);
  // Not expired but its file is gone: a miss, and the entry stays.
  ASSERT_EQ(0, unlink(Place("ad.gif").c_str()));
  EXPECT_FALSE(cache_->Lookup("ad.gif", path));
  EXPECT_EQ(1u, cache_->Count());
}

TEST_F(AdCacheTest, SameNameFromAnotherPathReplacesTheFile) {
  cache_ = Make();
  ASSERT_TRUE(cache_->Add(Download("ad.gif", "first")));
  const std::string other = folder_ / "elsewhere/ad.gif";
  scratch::WriteText(other, "second");
  ASSERT_TRUE(cache_->Add(other));
  EXPECT_EQ("second", scratch::ReadText(Place("ad.gif")));
  EXPECT_FALSE(scratch::Exists(other));
  EXPECT_EQ(1u, cache_->Count());
  // A file added again from its own place stays.
  ASSERT_TRUE(cache_->Add(Place("ad.gif")));
  EXPECT_EQ("second", scratch::ReadText(Place("ad.gif")));
}

// A file on another file system is copied into its place, then deleted.
TEST_F(AdCacheTest, AddFromAnotherFileSystemCopiesTheFileIn) {
  std::string other = "/dev/shm/qavtest-XXXXXX";
  if (mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  struct Removal {
    const std::string& folder;
    ~Removal() { std::filesystem::remove_all(folder); }
  } removal{other};
  struct stat there {}, here {};
  ASSERT_EQ(0, stat(other.c_str(), &there));
  ASSERT_EQ(0, stat(folder_.path().c_str(), &here));
  if (there.st_dev == here.st_dev) GTEST_SKIP() << "/dev/shm is on the scratch folder's file system";
  const std::string source = other + "/ad.gif";
  scratch::WriteText(source, "GIF89a");
  ASSERT_EQ(0, chmod(source.c_str(), 0640));
  cache_ = Make();
  ASSERT_TRUE(cache_->Add(source));
  EXPECT_FALSE(scratch::Exists(source));
  EXPECT_EQ("GIF89a", scratch::ReadText(Place("ad.gif")));
  struct stat copied {};
  ASSERT_EQ(0, stat(Place("ad.gif").c_str(), &copied));
  EXPECT_EQ(0640u, copied.st_mode & 0777);
  EXPECT_TRUE(Indexed("ad.gif"));
  size_t leftovers = 0;
  for (const auto& item : std::filesystem::directory_iterator(cacheFolder_)) leftovers += item.is_regular_file();
  EXPECT_EQ(0u, leftovers) << "no copy left beside the extension folders";
}

TEST_F(AdCacheTest, FailedAddRecordsNothing) {
  cache_ = Make();
  EXPECT_FALSE(cache_->Add(cacheFolder_ + "/absent.gif"));
  EXPECT_FALSE(cache_->Add(cacheFolder_ + "/.."));
  EXPECT_FALSE(cache_->Add(""));
  EXPECT_EQ(0u, cache_->Count());
  EXPECT_FALSE(Indexed("absent.gif"));
}

TEST_F(AdCacheTest, RelativeFolderIsTakenFromTheCurrentFolder) {
  const std::string previous = std::filesystem::current_path().string();
  std::filesystem::current_path(folder_.path());
  {
    AdCacheManager cache("AdCache", kDay, kWeek, 100);
    EXPECT_EQ(cacheFolder_, cache.GetFolder());
    EXPECT_TRUE(scratch::Exists(cacheFolder_));
  }
  std::filesystem::current_path(previous);
  AdCacheManager absolute(cacheFolder_ + "/", kDay, kWeek, 100);
  EXPECT_EQ(cacheFolder_, absolute.GetFolder());
}

// Whoever can write the cache folder may plant a link to the user's files,
// or a file where a folder should be: the cache then neither deletes,
// changes nor makes anything outside its folder, and an add fails.
TEST_F(AdCacheTest, LinksAndWrongKindsBelowTheFolderAreNeverFollowed) {
  struct Row {
    const char* what;
    std::function<void(const std::string& user)> plant;
    bool added;
  };
  const std::vector<Row> rows = {
      {"extension folder a link to the user's folder",
       [&](const std::string& user) { ASSERT_EQ(0, symlink(user.c_str(), (cacheFolder_ + "/gif").c_str())); }, false},
      {"extension folder a file", [&](const std::string&) { scratch::WriteText(cacheFolder_ + "/gif", "mine"); },
       false},
      {"cached files links to the user's files",
       [&](const std::string& user) {
         std::filesystem::create_directories(cacheFolder_ + "/gif");
         for (const char* name : {"doc.gif", "report.gif"}) {
           ASSERT_EQ(0, symlink((user + "/" + name).c_str(), Place(name).c_str()));
         }
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(cacheFolder_);
    const std::string user = folder_ / "user";
    std::filesystem::remove_all(user);
    scratch::WriteText(user + "/doc.gif", "doc");
    scratch::WriteText(user + "/report.gif", "report");
    std::filesystem::create_directories(cacheFolder_);
    row.plant(user);
    // Unused for two days: the purge takes it.
    SeedIndex("doc.gif", Place("doc.gif"), now_, now_ - 2 * kDay);
    cache_ = Make(kDay, kWeek, 100);
    cache_->Purge();
    std::string path;
    EXPECT_FALSE(cache_->Lookup("doc.gif", path));
    std::string said;
    SetDebugOutputSink([&said](const std::string& text) { said += text; });
    EXPECT_EQ(row.added, cache_->Add(Download("report.gif", "ad")));
    SetDebugOutputSink(nullptr);
    if (row.added) {
      EXPECT_EQ("ad", scratch::ReadText(Place("report.gif")));
    } else {
      EXPECT_NE(std::string::npos, said.find("report.gif not stored at " + Place("report.gif"))) << said;
    }
    cache_.reset();
    EXPECT_EQ("doc", scratch::ReadText(user + "/doc.gif"));
    EXPECT_EQ("report", scratch::ReadText(user + "/report.gif"));
    size_t userFiles = 0;
    for (const auto& item : std::filesystem::directory_iterator(user)) userFiles += !item.is_directory();
    EXPECT_EQ(2u, userFiles) << "nothing made in the user's folder";
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(cacheFolder_ + "/gif"))) {
      EXPECT_EQ("mine", scratch::ReadText(cacheFolder_ + "/gif"));
    }
  }
}

// A file a lookup named is read through the folder the cache opened: what
// was put since in place of the extension folder or the file (a link out
// of the cache, a pipe) is refused without blocking, and a folder put in
// place of the cache folder itself is not read.
TEST_F(AdCacheTest, ReadTakesOnlyTheCachedFileItself) {
  struct Row {
    const char* what;
    std::function<void()> plant;  // after the lookup
    const char* read;  // what Read gives; null when it refuses
  };
  const std::string outside = folder_ / "user/ad.gif";
  const std::string moved = folder_ / "moved";
  const std::vector<Row> rows = {
      {"nothing changed", [] {}, "ad"},
      {"extension folder a link",
       [&] {
         std::filesystem::rename(cacheFolder_ + "/gif", moved);
         ASSERT_EQ(0, symlink((folder_ / "user").c_str(), (cacheFolder_ + "/gif").c_str()));
       },
       nullptr},
      {"file a link",
       [&] {
         std::filesystem::remove(Place("ad.gif"));
         ASSERT_EQ(0, symlink(outside.c_str(), Place("ad.gif").c_str()));
       },
       nullptr},
      {"file a pipe",
       [&] {
         std::filesystem::remove(Place("ad.gif"));
         ASSERT_EQ(0, mkfifo(Place("ad.gif").c_str(), 0600));
       },
       nullptr},
      {"cache folder another",
       [&] {
         std::filesystem::rename(cacheFolder_, moved);
         scratch::WriteText(Place("ad.gif"), "planted");
       },
       "ad"},
  };
  scratch::WriteText(outside, "outside");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    cache_.reset();
    std::filesystem::remove_all(cacheFolder_);
    std::filesystem::remove_all(moved);
    cache_ = Make();
    ASSERT_TRUE(cache_->Store("ad.gif", "ad"));
    std::string path;
    ASSERT_TRUE(cache_->Lookup("ad.gif", path));
    row.plant();
    std::string bytes;
    EXPECT_EQ(row.read != nullptr, cache_->Read(path, 1 << 20, bytes));
    if (row.read) {
      EXPECT_EQ(row.read, bytes);
    }
    EXPECT_EQ("outside", scratch::ReadText(outside));
  }
}

// Read takes the bare name or the path of the file's own place, at most
// maxBytes of it.
TEST_F(AdCacheTest, ReadByNameOrPlaceWithinTheLimit) {
  cache_ = Make();
  ASSERT_TRUE(cache_->Store("ad.gif", "12345"));
  scratch::WriteText(folder_ / "user/ad.gif", "outside");
  struct Row {
    std::string name;
    size_t maxBytes;
    bool read;
  };
  const std::vector<Row> rows = {
      {"ad.gif", 5, true},
      {Place("ad.gif"), 5, true},
      {Place("ad.gif"), 4, false},
      {folder_ / "user/ad.gif", 100, false},
      {"/img/ad.gif", 100, false},
      {"other.gif", 100, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " at most " + std::to_string(row.maxBytes));
    std::string bytes;
    EXPECT_EQ(row.read, cache_->Read(row.name, row.maxBytes, bytes));
    if (row.read) {
      EXPECT_EQ("12345", bytes);
    }
  }
}

// Remove takes the file named as Read takes it, with its entry; any other
// name leaves the cache, and every file outside it, as they were.
TEST_F(AdCacheTest, RemoveTakesTheFileByNameOrPlaceWithItsEntry) {
  struct Row {
    std::string name;
    bool removed;
  };
  const std::vector<Row> rows = {
      {"ad.gif", true},
      {Place("ad.gif"), true},
      {folder_ / "user/ad.gif", false},
      {"/img/ad.gif", false},
      {"other.gif", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cache_.reset();
    std::filesystem::remove_all(cacheFolder_);
    cache_ = Make();
    ASSERT_TRUE(cache_->Store("ad.gif", "ad"));
    scratch::WriteText(folder_ / "user/ad.gif", "outside");
    cache_->Remove(row.name);
    EXPECT_EQ(!row.removed, scratch::Exists(Place("ad.gif")));
    EXPECT_EQ(!row.removed, Indexed("ad.gif"));
    std::string path;
    EXPECT_EQ(!row.removed, cache_->Lookup("ad.gif", path));
    EXPECT_EQ("outside", scratch::ReadText(folder_ / "user/ad.gif"));
  }
}

// However the folder is spelled (a final '/', "//", "/./", a linked
// folder), it has one index: the second run's count limit covers the
// first run's files.
TEST_F(AdCacheTest, OneFolderHasOneIndexWhateverItsSpelling) {
  const std::string base = folder_.path();
  ASSERT_EQ(0, symlink(base.c_str(), (base + "/alias").c_str()));
  for (const std::string& spelling :
       {cacheFolder_ + "/", base + "//AdCache", base + "/./AdCache", base + "/alias/AdCache"}) {
    SCOPED_TRACE(spelling);
    std::filesystem::remove_all(cacheFolder_);
    {
      AdCacheManager first(spelling, 0, kWeek, 100);
      EXPECT_EQ(cacheFolder_, first.GetFolder());
      for (int i = 0; i < 5; ++i) {
        const std::string name = "ad" + std::to_string(i) + ".gif";
        scratch::WriteText(base + "/" + name, name);
        ASSERT_TRUE(first.Add(base + "/" + name));
      }
    }
    cache_ = Make(0, kWeek, 2);
    EXPECT_EQ(5u, cache_->Count());
    cache_->Purge();
    EXPECT_EQ(2u, cache_->Count());
    EXPECT_EQ(2u, CachedFiles());
    cache_.reset();
    RegistryKey index;
    ASSERT_TRUE(OpenIndex(index));
    for (int i = 0; i < 5; ++i) index.DeleteSubKey("ad" + std::to_string(i) + ".gif");
  }
}

// Entries an earlier version indexed under another spelling of this folder
// are taken over under its one key, their "Name" in this spelling; those
// of other folders stay where they are.
TEST_F(AdCacheTest, EntriesIndexedUnderAnotherSpellingAreTakenOver) {
  const std::string base = folder_.path();
  ASSERT_EQ(0, symlink(base.c_str(), (base + "/alias").c_str()));
  const std::string aliasFolder = base + "/alias/AdCache";
  const std::string aliasKey = AdCacheManager::IndexKeyPath(aliasFolder);
  const std::string root = AdCacheManager::IndexRootPath();
  for (int i = 0; i < 4; ++i) {
    const std::string name = "ad" + std::to_string(i) + ".gif";
    scratch::WriteText(Place(name), name);
    SeedEntry(i < 3 ? aliasKey : root, name, aliasFolder + "/gif/" + name, now_ - 100 + i, now_ - 100 + i);
  }
  const std::string otherFolder = base + "/OtherGame/AdCache";
  scratch::WriteText(otherFolder + "/gif/other.gif", "other");
  SeedEntry(AdCacheManager::IndexKeyPath(otherFolder), "other.gif", otherFolder + "/gif/other.gif", now_, now_);

  cache_ = Make(0, kWeek, 2);
  EXPECT_EQ(4u, cache_->Count());
  for (int i = 0; i < 4; ++i) {
    const std::string name = "ad" + std::to_string(i) + ".gif";
    SCOPED_TRACE(name);
    EXPECT_EQ(Place(name), IndexedAt(AdCacheManager::IndexKeyPath(cacheFolder_), name));
    EXPECT_EQ("", IndexedAt(aliasKey, name));
    EXPECT_EQ("", IndexedAt(root, name));
  }
  cache_->Purge();
  EXPECT_EQ(2u, CachedFiles());
  EXPECT_FALSE(scratch::Exists(Place("ad0.gif")));
  EXPECT_EQ(otherFolder + "/gif/other.gif",
            IndexedAt(AdCacheManager::IndexKeyPath(otherFolder), "other.gif"));
  EXPECT_EQ("other", scratch::ReadText(otherFolder + "/gif/other.gif"));
}

// A store too full for the index entry: the file is not kept either, so no
// file stays on disk that no purge would ever see.
TEST_F(AdCacheTest, FileWhoseIndexEntryCannotBeWrittenIsNotKept) {
  cache_ = Make(0, kWeek, 100);
  ASSERT_EQ(0u, cache_->Count());
  FillStore();
  const std::string download = Download("ad.gif", "GIF89a");
  EXPECT_FALSE(cache_->Add(download));
  EXPECT_FALSE(scratch::Exists(Place("ad.gif")));
  EXPECT_FALSE(scratch::Exists(download));
  EXPECT_FALSE(Indexed("ad.gif"));
  EXPECT_EQ(0u, cache_->Count());
  std::string path;
  EXPECT_FALSE(cache_->Lookup("ad.gif", path));
}

TEST_F(AdCacheTest, ExpiredEntryGoesWithItsFileAtLookup) {
  Seed("old.gif", now_ - 1000, now_ - 1000);
  Seed("young.gif", now_ - 400, now_ - 400);
  cache_ = Make(kDay, 500, 100);
  std::string path;
  EXPECT_FALSE(cache_->Lookup("old.gif", path));
  EXPECT_FALSE(scratch::Exists(Place("old.gif")));
  EXPECT_FALSE(Indexed("old.gif"));
  EXPECT_TRUE(cache_->Lookup("young.gif", path));
  EXPECT_EQ(1u, cache_->Count());
}

TEST_F(AdCacheTest, LongestExistenceLifespanNeverExpires) {
  // created + lifespan would wrap in 32 bits and look long past.
  Seed("ad.gif", now_ - 10, now_ - 10);
  cache_ = Make(kDay, 0xFFFFFFFFu, 100);
  std::string path;
  EXPECT_TRUE(cache_->Lookup("ad.gif", path));
  EXPECT_TRUE(scratch::Exists(Place("ad.gif")));
}

TEST_F(AdCacheTest, IndexSurvivesANewInstance) {
  cache_ = Make();
  ASSERT_TRUE(cache_->Add(Download("ad.gif")));
  cache_.reset();
  cache_ = Make();
  std::string path;
  EXPECT_TRUE(cache_->Lookup("ad.gif", path));
  EXPECT_EQ(Place("ad.gif"), path);
}

TEST_F(AdCacheTest, MissingFileAtStartDropsOnlyTheEntry) {
  Seed("gone.gif", now_, now_, false);
  Seed("here.gif", now_, now_);
  cache_ = Make();
  EXPECT_EQ(1u, cache_->Count());
  EXPECT_FALSE(Indexed("gone.gif"));
  EXPECT_TRUE(Indexed("here.gif"));
}

// An entry whose file is not in this cache folder is not this cache's and
// is left alone, neither loaded nor deleted. An entry of this folder that is not at its own place, or whose
// file is gone, is forgotten; no file outside its place is ever deleted.
TEST_F(AdCacheTest, IndexEntriesOfOtherFoldersAreLeftAlone) {
  struct Row {
    const char* name;
    std::string path;
    bool withFile;
    bool loaded;
    bool indexedAfter;
  };
  const std::vector<Row> rows = {
      {"other.gif", folder_ / "OtherGame/AdCache/gif/other.gif", true, false, true},
      {"othergone.gif", folder_ / "OtherGame/AdCache/gif/othergone.gif", false, false, true},
      {"prefix.gif", cacheFolder_ + "2/gif/prefix.gif", true, false, true},
      {"victim.gif", folder_ / "victim.gif", true, false, true},
      {"sneaky.gif", cacheFolder_ + "/gif/../../sneaky.gif", true, false, false},
      {"gone.gif", Place("gone.gif"), false, false, false},
      {"own.gif", Place("own.gif"), true, true, true},
  };
  for (const Row& row : rows) {
    if (row.withFile) scratch::WriteText(row.path, "keep");
    SeedIndex(row.name, row.path, 0, 0);
  }
  // Everything is expired: a loaded entry would go at its lookup.
  cache_ = Make(kDay, 1, 1);
  EXPECT_EQ(1u, cache_->Count()) << "own.gif alone";
  cache_->Purge();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.loaded) {
      std::string path;
      EXPECT_FALSE(cache_->Lookup(row.name, path));
      EXPECT_EQ(row.indexedAfter, Indexed(row.name));
      if (row.withFile) {
        EXPECT_EQ("keep", scratch::ReadText(row.path));
      }
    }
  }
  RegistryKey index, child;
  ASSERT_TRUE(OpenIndex(index));
  ASSERT_TRUE(index.OpenChild("other.gif", child, false, true));
  std::string kept;
  EXPECT_EQ(0, child.GetString("Name", kept));
  EXPECT_EQ(rows[0].path, kept);
}

// Two programs' caches in one store: a file of the same name in the other
// program's cache neither takes over nor drops this one's entry, and each
// keeps to its own count.
TEST_F(AdCacheTest, EachProgramKeepsItsOwnEntriesAndCount) {
  const std::string otherFolder = folder_ / "OtherGame/AdCache";
  auto makeOther = [&] { return std::make_unique<AdCacheManager>(otherFolder, 0, kWeek, 2); };
  auto files = [](const std::string& folder) {
    size_t count = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder + "/gif")) count += item.is_regular_file();
    return count;
  };
  cache_ = Make(0, kWeek, 2);
  auto other = makeOther();
  ASSERT_TRUE(cache_->Add(Download("a.gif")));
  ASSERT_TRUE(cache_->Add(Download("b.gif")));
  scratch::WriteText(otherFolder + "/b.gif", "other");
  ASSERT_TRUE(other->Add(otherFolder + "/b.gif"));
  scratch::WriteText(otherFolder + "/x.gif", "other");
  ASSERT_TRUE(other->Add(otherFolder + "/x.gif"));
  cache_.reset();
  other.reset();

  cache_ = Make(0, kWeek, 2);
  other = makeOther();
  EXPECT_EQ(2u, cache_->Count());
  EXPECT_EQ(2u, other->Count());
  std::string path;
  EXPECT_TRUE(cache_->Lookup("b.gif", path));
  EXPECT_EQ(Place("b.gif"), path);
  EXPECT_TRUE(other->Lookup("b.gif", path));
  EXPECT_EQ(otherFolder + "/gif/b.gif", path);
  ASSERT_TRUE(cache_->Add(Download("c.gif")));
  cache_->Purge();
  EXPECT_EQ(2u, files(cacheFolder_));
  EXPECT_FALSE(scratch::Exists(Place("a.gif")));
  EXPECT_EQ(2u, files(otherFolder));
  EXPECT_EQ("other", scratch::ReadText(otherFolder + "/gif/b.gif"));
}

// Earlier versions kept every folder's entries directly under the index
// root. The load takes over this folder's, so they count, expire and are
// purged; the other folder's wait there for its own cache.
TEST_F(AdCacheTest, LoadTakesOverThisFoldersEntriesOfTheEarlierLayout) {
  const std::string root = AdCacheManager::IndexRootPath();
  const std::string own = AdCacheManager::IndexKeyPath(cacheFolder_);
  const std::string otherFolder = folder_ / "OtherGame/AdCache";
  const std::string otherPath = otherFolder + "/gif/other.gif";
  scratch::WriteText(otherPath, "other");
  SeedEntry(root, "other.gif", otherPath, now_, now_);
  // The other program's own key, already in the new layout.
  SeedEntry(AdCacheManager::IndexKeyPath(otherFolder), "new.gif", otherFolder + "/gif/new.gif", now_, now_);
  // More of this folder's files than its count allows, oldest first.
  constexpr int kEarlier = 6;
  for (int i = 0; i < kEarlier; ++i) {
    const std::string name = "ad" + std::to_string(i) + ".gif";
    scratch::WriteText(Place(name), name);
    SeedEntry(root, name, Place(name), now_ - 100 + i, now_ - 100 + i);
  }
  SeedEntry(root, "gone.gif", Place("gone.gif"), now_, now_);
  // Of this folder by its path, but not at its place: taken over and then
  // dropped, its file untouched.
  const std::string sneaky = folder_ / "sneaky.gif";
  scratch::WriteText(sneaky, "keep");
  SeedEntry(root, "sneaky.gif", cacheFolder_ + "/gif/../../sneaky.gif", 0, 0);
  // Already in this folder's key: that entry wins.
  Seed("both.gif", now_ - 5, now_ - 5);
  SeedEntry(root, "both.gif", Place("both.gif"), now_ - 1000, now_ - 1000);

  cache_ = Make(0, kWeek, 3);
  EXPECT_EQ(kEarlier + 1u, cache_->Count());
  for (int i = 0; i < kEarlier; ++i) {
    const std::string name = "ad" + std::to_string(i) + ".gif";
    SCOPED_TRACE(name);
    EXPECT_EQ(Place(name), IndexedAt(own, name));
    EXPECT_EQ("", IndexedAt(root, name));
  }
  EXPECT_EQ("", IndexedAt(root, "both.gif"));
  EXPECT_EQ("", IndexedAt(root, "gone.gif"));
  EXPECT_EQ("", IndexedAt(own, "gone.gif"));
  EXPECT_EQ("", IndexedAt(root, "sneaky.gif"));
  EXPECT_EQ("", IndexedAt(own, "sneaky.gif"));
  EXPECT_EQ(otherPath, IndexedAt(root, "other.gif"));
  EXPECT_EQ("", IndexedAt(own, "other.gif"));
  EXPECT_EQ(otherFolder + "/gif/new.gif", IndexedAt(AdCacheManager::IndexKeyPath(otherFolder), "new.gif"));

  cache_->Purge();
  EXPECT_EQ(3u, cache_->Count());
  size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(cacheFolder_ + "/gif")) files += item.is_regular_file();
  EXPECT_EQ(3u, files);
  // The oldest went; both.gif kept its own key's newer times.
  EXPECT_FALSE(scratch::Exists(Place("ad0.gif")));
  EXPECT_FALSE(Indexed("ad0.gif"));
  EXPECT_TRUE(Indexed("both.gif"));
  EXPECT_EQ("other", scratch::ReadText(otherPath));
  EXPECT_EQ("keep", scratch::ReadText(sneaky));
}

// A stop may come at any point of the take-over: every entry is then in
// one place or the other, none lost, and the next load finishes the move.
TEST_F(AdCacheTest, StopDuringTheTakeOverLosesNoEntry) {
  const std::string root = AdCacheManager::IndexRootPath();
  const std::string own = AdCacheManager::IndexKeyPath(cacheFolder_);
  constexpr int kEarlier = 200;
  for (int i = 0; i < kEarlier; ++i) {
    const std::string name = "ad" + std::to_string(i) + ".gif";
    scratch::WriteText(Place(name), name);
    SeedEntry(root, name, Place(name), now_, now_);
  }
  cache_ = Make(0, kWeek, 0);
  // Stopped once the first entry has moved, mostly long before the last.
  auto moved = [&] {
    RegistryKey index, child;
    return index.Open(own, HKEY_LOCAL_MACHINE, false, true) && !index.FirstSubKey(child);
  };
  for (int i = 0; i < 30000 && !moved(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  cache_.reset();
  for (int i = 0; i < kEarlier; ++i) {
    const std::string name = "ad" + std::to_string(i) + ".gif";
    SCOPED_TRACE(name);
    EXPECT_NE(IndexedAt(root, name).empty(), IndexedAt(own, name).empty());
  }
  cache_ = Make(0, kWeek, 0);
  EXPECT_EQ(static_cast<size_t>(kEarlier), cache_->Count());
  for (int i = 0; i < kEarlier; ++i) EXPECT_EQ("", IndexedAt(root, "ad" + std::to_string(i) + ".gif"));
}

TEST_F(AdCacheTest, PurgeRemovesTheOldestAboveTheCount) {
  for (int i = 0; i < 5; ++i) Seed("ad" + std::to_string(i) + ".gif", now_ - 100 + i, now_ - 100 + i);
  cache_ = Make(0, kWeek, 3);
  cache_->Purge();
  EXPECT_EQ(3u, cache_->Count());
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i >= 2, scratch::Exists(Place("ad" + std::to_string(i) + ".gif")));
    EXPECT_EQ(i >= 2, Indexed("ad" + std::to_string(i) + ".gif"));
  }
}

TEST_F(AdCacheTest, PurgeSparesTheLastHit) {
  for (int i = 0; i < 4; ++i) Seed("ad" + std::to_string(i) + ".gif", now_ - 100 + i, now_ - 100 + i);
  cache_ = Make(kDay, kWeek, 3);
  std::string path;
  ASSERT_TRUE(cache_->Lookup("ad0.gif", path));
  cache_->Purge();
  EXPECT_EQ(3u, cache_->Count());
  EXPECT_TRUE(scratch::Exists(Place("ad0.gif")));
  EXPECT_FALSE(scratch::Exists(Place("ad1.gif")));
}

TEST_F(AdCacheTest, OnlyTheLowSixteenBitsOfTheCountLimitCount) {
  for (int i = 0; i < 3; ++i) Seed("ad" + std::to_string(i) + ".gif", now_ - 100 + i, now_ - 100 + i);
  cache_ = Make(0, kWeek, 65536 + 2);
  cache_->Purge();
  EXPECT_EQ(2u, cache_->Count());
  EXPECT_FALSE(Indexed("ad0.gif"));
}

TEST_F(AdCacheTest, PurgeByLastUse) {
  Seed("stale.gif", now_ - 2 * kDay, now_ - 2 * kDay);
  Seed("reused.gif", now_ - 3 * kDay, now_ - 3 * kDay);
  Seed("fresh.gif", now_ - 10, now_ - 10);
  cache_ = Make(kDay, kWeek, 100);
  std::string path;
  // A hit moves the last use, not the entry's place in the time order.
  ASSERT_TRUE(cache_->Lookup("reused.gif", path));
  ASSERT_TRUE(cache_->Lookup("fresh.gif", path));
  cache_->Purge();
  EXPECT_FALSE(scratch::Exists(Place("stale.gif")));
  EXPECT_FALSE(Indexed("stale.gif"));
  EXPECT_TRUE(scratch::Exists(Place("reused.gif")));
  EXPECT_TRUE(scratch::Exists(Place("fresh.gif")));
  EXPECT_EQ(2u, cache_->Count());
}

TEST_F(AdCacheTest, BothRulesOffRemoveNothing) {
  for (int i = 0; i < 3; ++i) Seed("ad" + std::to_string(i) + ".gif", now_ - 9 * kDay, now_ - 9 * kDay);
  cache_ = Make(0, 0xFFFFFFFFu, 0);
  cache_->Purge();
  EXPECT_EQ(3u, cache_->Count());
}

// The worker runs a pass after a lookup by itself.
TEST_F(AdCacheTest, WorkerPurgesAfterALookup) {
  for (int i = 0; i < 3; ++i) Seed("ad" + std::to_string(i) + ".gif", now_ - 100 + i, now_ - 100 + i);
  cache_ = Make(0, kWeek, 2);
  EXPECT_EQ(3u, cache_->Count());
  std::string path;
  ASSERT_TRUE(cache_->Lookup("ad2.gif", path));
  for (int i = 0; i < 3000 && cache_->Count() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(2u, cache_->Count());
  EXPECT_FALSE(scratch::Exists(Place("ad0.gif")));
}

}  // namespace
