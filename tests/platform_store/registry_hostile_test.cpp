// Stores made to hurt the loader: each loads in a child process within a
// generous guard, keeps its ordinary keys and takes writes afterwards (or,
// where nothing can be read, says so without hanging).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_tree.h"
#include "platform/settings.h"
#include "tests/platform_store/scratch.h"

using namespace platform;

namespace {

// Only a hang passes it: a sanitizer build beside other work takes more than
// a minute for the largest store, which takes seconds on a quiet machine.
constexpr auto kHangGuard = std::chrono::seconds(240);

// These keys are written before and after each hostile part of a store. Finding both after a load
// shows that the loader got past the hostile part and kept going.
const std::string kBefore =
    "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Duskhollow]\n\"installed_to\"=\"/opt/duskhollow/\"\n";
const std::string kAfter = "[HKEY_LOCAL_MACHINE\\Software\\QAV\\Bannerkit]\n\"AdServer\"=\"ads.example\"\n";

std::string KeyLine(const std::string& path) { return "[HKEY_LOCAL_MACHINE\\" + path + "]\n"; }

// top\d\d... down to levels below the root (top is one level).
std::string DeepPath(const std::string& top, size_t levels) {
  // For levels 3 this gives top\d\d. The top counts as the first level, and each loop pass adds
  // one more.
  std::string path = top;
  for (size_t level = 1; level < levels; ++level) path += "\\d";
  return path;
}

// The value's text, or what went wrong in brackets.
std::string Text(const std::string& path, const char* name) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return "[open " + path + ": " + std::to_string(status) + "]";
  char data[256] = {};
  // One byte is held back from the reported size, so the zero-filled last byte always ends the
  // string.
  DWORD size = sizeof data - 1;
  status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return "[query " + path + " " + name + ": " + std::to_string(status) + "]";
  return data;
}

// Returns an empty string on a match, otherwise one line saying what differed. Checks can then be
// joined with +, and an empty total means they all passed.
std::string Expect(const std::string& got, const std::string& wanted, const std::string& what) {
  return got == wanted ? "" : what + ": got \"" + got + "\", wanted \"" + wanted + "\"\n";
}

std::string Missing(const std::string& path) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  // Only ERROR_FILE_NOT_FOUND counts as missing. Any other status, success included, is reported
  // as a problem.
  return status == ERROR_FILE_NOT_FOUND ? "" : path + ": open gave " + std::to_string(status) + "\n";
}

LONG WriteText(const std::string& path, const char* name, const std::string& text) {
  HKEY key = nullptr;
  LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return status;
}

// The ordinary keys are there, and the store takes a write and shows it.
std::string StillUsable() {
  std::string problems = Expect(Text("Software\\Velmora\\Duskhollow", "installed_to"), "/opt/duskhollow/", "before");
  problems += Expect(Text("Software\\QAV\\Bannerkit", "AdServer"), "ads.example", "after");
  LONG status = WriteText("Software\\QAV\\Bannerkit", "Written", "yes");
  if (status != ERROR_SUCCESS) problems += "write: " + std::to_string(status) + "\n";
  problems += Expect(Text("Software\\QAV\\Bannerkit", "Written"), "yes", "written");
  // Reads the first key again after the write, so the write must not lose what the load brought
  // in.
  problems += Expect(Text("Software\\Velmora\\Duskhollow", "installed_to"), "/opt/duskhollow/", "kept");
  return problems;
}

std::string SubkeyAt(const std::string& path, DWORD index) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "[open]";
  char name[256];
  DWORD size = sizeof name;
  LONG status = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  // On success, size holds the name's length without its NUL.
  return status == ERROR_SUCCESS ? std::string(name, size) : "[" + std::to_string(status) + "]";
}

// Reads and writes say the store cannot be read, and why.
std::string Unreadable(const std::string& why) {
  HKEY key = nullptr;
  std::string problems;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key);
  // Both an open and a create must give ERROR_BADDB, and RegistryStoreProblem must mention the
  // reason given in why.
  if (status != ERROR_BADDB) problems += "open gave " + std::to_string(status) + "\n";
  if (WriteText("Software\\New", "v", "x") != ERROR_BADDB) problems += "the write was not refused\n";
  if (RegistryStoreProblem().find(why) == std::string::npos) problems += "problem: " + RegistryStoreProblem() + "\n";
  return problems;
}

struct HostileStore {
  const char* shape;
  std::function<void(const std::string& store)> make;
  // check runs inside the child process after make has built the store in the parent.
  std::function<std::string(const std::string& store)> check;  // in the child
};

// Opening a named pipe for reading can block until a writer appears. The checks using it expect an
// error and not a hang.
void MakeFifo(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // An ASSERT inside a void function only returns from that function. The failure is still
  // recorded against the test.
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600)) << path;
}

const HostileStore kHostileStores[] = {
    {"one key 100,000 levels deep",
     [](const std::string& store) {
       // The path's 100,000 levels are far past kMaxRegistryDepth. That key and its value must be
       // dropped while the keys around it still load.
       scratch::WriteText(store, kBefore + KeyLine(DeepPath("Deep", 100000)) + "\"v\"=\"lost\"\n" + kAfter);
     },
     [](const std::string&) { return Missing("Deep") + StillUsable(); }},
    {"keys 512 and 513 levels deep",
     [](const std::string& store) {
       // A key exactly kMaxRegistryDepth levels deep is kept, and one level deeper is not. The
       // shape's name gives these as 512 and 513.
       scratch::WriteText(store, kBefore + KeyLine(DeepPath("Deep", kMaxRegistryDepth)) +
                                     "\"v\"=\"kept\"\n" + KeyLine(DeepPath("Deeper", kMaxRegistryDepth + 1)) +
                                     "\"v\"=\"lost\"\n" + kAfter);
     },
     [](const std::string&) {
       return Expect(Text(DeepPath("Deep", kMaxRegistryDepth), "v"), "kept", "512 levels") +
              Missing("Deeper") + StillUsable();
     }},
    {"400,000 keys in descending order",
     [](const std::string& store) {
       std::string text = kBefore;
       char line[64];
       // Written from k399999 down to k000000. The enumeration checks show that subkeys come back
       // sorted by name, with k000000 at index 0 and index 400000 past the end.
       for (int i = 399999; i >= 0; --i) {
         std::snprintf(line, sizeof line, "[HKEY_LOCAL_MACHINE\\Software\\Many\\k%06d]\n\"v\"=dword:%08x\n", i, i);
         text += line;
       }
       scratch::WriteText(store, text + kAfter);
     },
     [](const std::string&) {
       return Expect(SubkeyAt("Software\\Many", 0), "k000000", "first") +
              Expect(SubkeyAt("Software\\Many", 399999), "k399999", "last") +
              Expect(SubkeyAt("Software\\Many", 400000), "[" + std::to_string(ERROR_NO_MORE_ITEMS) + "]", "past") +
              StillUsable();
     }},
    {"a named pipe at the store",
     [](const std::string& store) { MakeFifo(store); },
     [](const std::string&) { return Unreadable("not a registry store"); }},
    {"a named pipe at the journal",
     [](const std::string& store) {
       scratch::WriteText(store, kBefore + kAfter);
       MakeFifo(store + ".journal");
     },
     [](const std::string&) { return Unreadable("not a registry journal"); }},
    {"a 2 GB sparse journal",
     [](const std::string& store) {
       scratch::WriteText(store, kBefore + kAfter);
       scratch::WriteText(store + ".journal", "");
       // 2ull << 30 is 2 GiB. resize_file extends the empty file without writing data, which
       // leaves it sparse.
       std::filesystem::resize_file(store + ".journal", 2ull << 30);
     },
     [](const std::string& store) {
       // Ignored like a damaged journal; the write starts a sound one.
       std::string problems = StillUsable();
       // 4096 bytes is the most the check allows for the journal after one write.
       if (std::filesystem::file_size(store + ".journal") > 4096) problems += "the big journal is still there\n";
       return problems;
     }},
    {"a named pipe at the lock file",
     [](const std::string& store) {
       scratch::WriteText(store, kBefore + kAfter);
       MakeFifo(store + ".lock");
     },
     [](const std::string& store) {
       std::string problems = Expect(Text("Software\\QAV\\Bannerkit", "AdServer"), "ads.example", "read");
       LONG status = WriteText("Software\\QAV\\Bannerkit", "Written", "yes");
       // With a pipe at the lock file, reads still work. The write must be denied, and the store
       // file must stay byte for byte as it was written.
       if (status != ERROR_ACCESS_DENIED) problems += "write gave " + std::to_string(status) + "\n";
       return problems + Expect(scratch::ReadText(store), kBefore + kAfter, "the store");
     }},
};

// Each shape gets its own scratch folder, so no store, journal or lock file carries over from the
// one before.
TEST(RegistryHostileTest, HostileStoresNeitherCrashNorHangAndKeepTheRest) {
  for (const HostileStore& hostile : kHostileStores) {
    SCOPED_TRACE(hostile.shape);
    scratch::Folder folder;
    const std::string store = folder / "qav/registry.reg";
    hostile.make(store);
    // QAV_REGISTRY points the registry calls at this store. It is set before RunInChild and
    // cleared afterwards, so later shapes start without it.
    SetSettingOverride("QAV_REGISTRY", store);
    // Running the check in a child with kHangGuard lets the parent report a hang as
    // outcome.finished being false. The child's status and output come back in outcome.
    scratch::ChildOutcome outcome = scratch::RunInChild([&] { return hostile.check(store); }, kHangGuard);
    ClearSettingOverride("QAV_REGISTRY");
    EXPECT_TRUE(outcome.finished) << "still running after the guard";
    EXPECT_EQ(0, outcome.status) << outcome.output;
  }
}

// Sets a REG_BINARY value of size bytes, all 'x', on the Bannerkit key that kAfter puts in every
// store here.
LONG SetBytes(const char* name, size_t size) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\QAV\\Bannerkit", 0, KEY_ALL_ACCESS, &key);
  if (status != ERROR_SUCCESS) return status;
  std::string bytes(size, 'x');
  status = RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
  return status;
}

// Writes a load could not read back (each byte of a value is three in the
// store) are refused with a clear status: the store file and its journal
// stay as they were, and stay readable.
TEST(RegistryHostileTest, WritesPastWhatALoadReadsFailAndChangeNothing) {
  // At three store bytes per value byte, 25,000,000 bytes would take 75,000,000 and two
  // 12,000,000-byte values 72,000,000. Both are above the 64 MiB (67,108,864) bound checked on the
  // store afterwards. A single 12,000,000-byte value, 36,000,000, is below that bound.
  struct Case {
    const char* writes;
    std::vector<std::pair<const char*, size_t>> values;  // all but the last are taken
    LONG last;
  } cases[] = {
      {"one value of 25,000,000 bytes", {{"big", 25000000}}, ERROR_REGISTRY_QUOTA_LIMIT},
      // The same value set again replaces its old bytes; a second one adds.
      {"a value of 12,000,000 bytes set twice, then a second one",
       {{"a", 12000000}, {"a", 12000000}, {"b", 12000000}},
       ERROR_REGISTRY_QUOTA_LIMIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writes);
    scratch::Folder folder;
    const std::string store = folder / "registry.reg";
    scratch::WriteText(store, kBefore + kAfter);
    SetSettingOverride("QAV_REGISTRY", store);
    scratch::ChildOutcome outcome = scratch::RunInChild(
        [&] {
          std::string problems;
          // Every write except the last must succeed. The last must give the case's last status.
          for (size_t i = 0; i + 1 < c.values.size(); ++i) {
            LONG status = SetBytes(c.values[i].first, c.values[i].second);
            if (status != ERROR_SUCCESS) problems += "write " + std::to_string(i) + ": " + std::to_string(status) + "\n";
          }
          // Store and journal are read before the last write, so that write can be shown to change
          // neither.
          const std::string text = scratch::ReadText(store);
          const std::string journal = scratch::ReadText(store + ".journal");
          LONG status = SetBytes(c.values.back().first, c.values.back().second);
          if (status != c.last) problems += "last write: " + std::to_string(status) + "\n";
          if (scratch::ReadText(store) != text) problems += "the store file changed\n";
          if (scratch::ReadText(store + ".journal") != journal) problems += "the journal changed\n";
          // Called before the child returns. The parent then checks the store's size and reads it
          // back with a separate program.
          RegistryFlush();
          return problems;
        },
        kHangGuard);
    ClearSettingOverride("QAV_REGISTRY");
    EXPECT_TRUE(outcome.finished) << "still running after the guard";
    EXPECT_EQ(0, outcome.status) << outcome.output;
    EXPECT_LE(std::filesystem::file_size(store), 64u << 20);
    // Runs the program at QAVREG_PATH with QAV_REGISTRY in its environment. Reading AdServer back
    // shows that the store still loads after the refused write.
    auto read = scratch::Run(QAVREG_PATH, {"get", "HKLM\\Software\\QAV\\Bannerkit", "AdServer"},
                             {"QAV_REGISTRY=" + store});
    EXPECT_EQ(0, read.status);
    EXPECT_EQ("ads.example\n", read.output);
  }
}

}  // namespace
