/*
 * Tests of the in-process registry calls against a store file named by QAV_REGISTRY. The first
 * test checks the text format's size arithmetic: FormattedRegistrySize must equal the length
 * FormatRegistryText produces, and FormattedRegistryGrowth must predict each edit's change in that
 * length. The fixture tests then go through the Win32-style calls: create and open dispositions,
 * case-insensitive names, two-phase queries, enumeration order, deletes, per-handle access rights,
 * name limits, volatile keys, hand-written and garbled files and read-only stores. The last test
 * covers the built-in HKCR .html association and how keys in the store override it.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry_edit.h"
#include "platform/registry_text.h"
#include "platform/registry_tree.h"
#include "platform/settings.h"
#include "tests/platform_store/registry_edits.h"
#include "tests/platform_store/scratch.h"

using namespace platform;

namespace {

// A write is refused by what it adds to the store file, so that growth must
// be the store file's real growth: never less, and exact but for a key
// removed.
TEST(RegistryTextSize, GrowthOfEachEditIsTheStoreFilesGrowth) {
  // The text covers a root value, escaped quotes, a dword, an empty key and the classes root, so
  // edits touch every kind of line the formatter writes.
  const std::string text =
      "[HKEY_LOCAL_MACHINE]\n@=\"root\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Velmora]\n\"text\"=\"a \\\"quoted\\\" text\"\n\"n\"=dword:0000002a\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Empty]\n"
      "[HKEY_CLASSES_ROOT\\.html]\n@=\"htmlfile\"\n";
  using E = RegistryEdit;
  using scratch::Edit;
  const std::vector<std::string> velmora{"Software", "Velmora"};
  // Made volatile in each pass through makeLive, so it is in the tree but adds nothing to the
  // formatted text.
  const std::vector<std::string> live{"Software", "Live"};  // volatile here
  // classesRoot sends the edit to HKEY_CLASSES_ROOT; the four bytes "abcd" are stored as
  // REG_DWORD.
  RegistryEdit otherRoot = Edit(E::kSetValue, {".html"}, "x", "abcd", REG_DWORD);
  otherRoot.classesRoot = true;
  const struct {
    const char* what;
    RegistryEdit edit;
  } cases[] = {
      {"a key three levels down", Edit(E::kCreateKey, {"Software", "New", "Deeper", "Deepest"})},
      {"a key that is there", Edit(E::kCreateKey, velmora)},
      {"a key below a volatile one", Edit(E::kCreateKey, {"Software", "Live", "Below"})},
      {"a new binary value", Edit(E::kSetValue, velmora, "b", std::string("\x01\xff", 2))},
      {"a new text with quotes", Edit(E::kSetValue, velmora, "q\"\\", std::string("x\"y\\\0", 5), REG_SZ)},
      {"a text that is not plain", Edit(E::kSetValue, velmora, "t", std::string("a\nb\0", 4), REG_SZ)},
      {"a new value of another type", Edit(E::kSetValue, velmora, "m", std::string("ab\0\0", 4), 7)},
      {"a longer value in place", Edit(E::kSetValue, velmora, "TEXT", std::string(100, 'z'))},
      {"a shorter value in place", Edit(E::kSetValue, velmora, "n", "zz", REG_DWORD)},
      {"a value removed", Edit(E::kDeleteValue, velmora, "text")},
      {"the root's only value removed", Edit(E::kDeleteValue, {}, "")},
      {"a value of the other root", otherRoot},
      {"a value in a key that is not there", Edit(E::kSetValue, {"Software", "None"}, "v", "v")},
      {"a value in a volatile key", Edit(E::kSetValue, live, "v", "v")},
      {"a value removed that is not there", Edit(E::kDeleteValue, velmora, "none")},
      {"a key removed", Edit(E::kDeleteKey, {"Software", "Velmora", "Empty"})},
  };
  // Each case parses a fresh tree, so no edit sees another's change; the size is checked before
  // and after, so growth is compared against true lengths.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryTree tree;
    std::string error;
    ASSERT_TRUE(ParseRegistryText(text, tree, error)) << error;
    RegistryEdit makeLive = Edit(E::kCreateKey, live);
    makeLive.isVolatile = true;
    ApplyRegistryEdit(tree, makeLive);
    const size_t before = FormattedRegistrySize(tree);
    ASSERT_EQ(FormatRegistryText(tree).size(), before);
    const int64_t growth = FormattedRegistryGrowth(tree, c.edit);
    ApplyRegistryEdit(tree, c.edit);
    const std::string after = FormatRegistryText(tree);
    ASSERT_EQ(after.size(), FormattedRegistrySize(tree));
    // Signed arithmetic keeps a shrinking store negative: a removed value gives a negative real
    // change instead of a wrapped size_t.
    const int64_t real = static_cast<int64_t>(after.size()) - static_cast<int64_t>(before);
    // A key delete only needs a prediction at or above the real change; every other edit must
    // match it exactly, e.g. removing a value that is not there must predict 0 because nothing
    // changes.
    if (c.edit.kind == E::kDeleteKey) {
      EXPECT_GE(growth, real);
    } else {
      EXPECT_EQ(growth, real) << after;
    }
  }
}

// Fixture whose store lies two folders deep, so the first write must create the folders; every
// handle Create and Open return is kept in open_ and closed in TearDown before the override is
// cleared.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSettingOverride("QAV_REGISTRY", store_); }
  void TearDown() override {
    for (HKEY key : open_) RegCloseKey(key);
    ClearSettingOverride("QAV_REGISTRY");
  }

  // EXPECT rather than ASSERT, so a failed create is reported and the test goes on; the handle is
  // recorded either way.
  HKEY Create(const char* path, DWORD options = REG_OPTION_NON_VOLATILE, DWORD* disposition = nullptr,
              HKEY parent = HKEY_LOCAL_MACHINE) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(parent, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key,
                                             disposition));
    open_.push_back(key);
    return key;
  }

  // Only a handle that was really opened is recorded for closing.
  LONG Open(const char* path, REGSAM access, HKEY& key, HKEY parent = HKEY_LOCAL_MACHINE) {
    LONG status = RegOpenKeyExA(parent, path, 0, access, &key);
    if (status == ERROR_SUCCESS) open_.push_back(key);
    return status;
  }

  // The bytes go in exactly as given, with no terminator added.
  static LONG SetBytes(HKEY key, const char* name, DWORD type, const std::string& bytes) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
  }

  // Building the string from c_str with size + 1 carries the terminator along, so "other" is
  // stored as 6 bytes.
  static LONG SetText(HKEY key, const char* name, const std::string& text) {
    return SetBytes(key, name, REG_SZ, std::string(text.c_str(), text.size() + 1));
  }

  // The value's type and bytes by the two-phase query.
  static LONG Query(HKEY key, const char* name, DWORD& type, std::string& bytes) {
    // First call with no buffer learns the size; the second fills the buffer, and the resize keeps
    // only the bytes it reports.
    DWORD size = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    bytes.assign(size, '\0');
    status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
    bytes.resize(size);
    return status;
  }

  // Enumerates by index until the call fails; any failure other than ERROR_NO_MORE_ITEMS is
  // reported, since it would end the list early.
  static std::vector<std::string> Subkeys(HKEY key) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
      // Reset on each pass because the call overwrites size with the name's length.
      DWORD size = sizeof name;
      LONG status = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) {
        EXPECT_EQ(ERROR_NO_MORE_ITEMS, status);
        return names;
      }
      names.emplace_back(name, size);
    }
  }

  // Declared before store_, which is built from it.
  scratch::Folder folder_;
  std::string store_ = folder_ / "config/qav/registry.reg";
  std::vector<HKEY> open_;
};

// A second create of the same path must report the key as opened, not created.
TEST_F(RegistryTest, CreateReportsCreatedThenOpened) {
  DWORD disposition = 0;
  Create("Software\\Velmora\\Duskhollow", REG_OPTION_NON_VOLATILE, &disposition);
  EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
  Create("Software\\Velmora\\Duskhollow", REG_OPTION_NON_VOLATILE, &disposition);
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
  // Every missing level was made; the store's folders too.
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, Open("Software\\Velmora", KEY_READ, key));
  EXPECT_TRUE(scratch::Exists(store_));
}

// Names are looked up without regard to case but keep the case they were created with.
TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirCase) {
  HKEY key = Create("Software\\QAV\\Bannerkit");
  ASSERT_EQ(ERROR_SUCCESS, SetText(key, "AdServer", "ads.example"));
  HKEY again = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open("SOFTWARE\\qav\\BANNERKIT", KEY_READ, again));
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(ERROR_SUCCESS, Query(again, "adserver", type, bytes));
  EXPECT_EQ(std::string("ads.example", 12), bytes);
  // A second set under another case replaces the value and keeps its name.
  ASSERT_EQ(ERROR_SUCCESS, SetText(key, "ADSERVER", "other"));
  char name[64];
  DWORD nameSize = sizeof name;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ("AdServer", std::string(name, nameSize));
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueA(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
  HKEY parent = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open("software", KEY_READ, parent));
  // Software was first created by this test as Software\QAV, so the listed subkey keeps that
  // spelling.
  EXPECT_EQ(std::vector<std::string>{"QAV"}, Subkeys(parent));
}

// The size reported for a REG_SZ is 16 characters plus the terminator, 17.
TEST_F(RegistryTest, StringSizeCountsTheTerminator) {
  HKEY key = Create("Software\\Velmora\\Duskhollow");
  ASSERT_EQ(ERROR_SUCCESS, SetText(key, "installed_to", "/opt/duskhollow/"));
  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "installed_to", nullptr, &type, nullptr, &size));
  EXPECT_EQ(REG_SZ, type);
  EXPECT_EQ(std::string("/opt/duskhollow/").size() + 1, size);
}

// A 3-byte buffer for the 7-byte "abcdef" plus terminator gives ERROR_MORE_DATA, sets size to 7
// and copies nothing.
TEST_F(RegistryTest, TwoPhaseQueryAndMoreData) {
  HKEY key = Create("Software\\Test");
  ASSERT_EQ(ERROR_SUCCESS, SetText(key, "v", "abcdef"));
  BYTE buffer[16] = {};
  DWORD type = 0;
  DWORD size = 3;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "v", nullptr, &type, buffer, &size));
  EXPECT_EQ(7u, size);
  EXPECT_EQ(REG_SZ, type);
  EXPECT_EQ(0, buffer[0]) << "nothing is copied into a short buffer";
  size = 7;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "v", nullptr, &type, buffer, &size));
  EXPECT_STREQ("abcdef", reinterpret_cast<char*>(buffer));
  size = sizeof buffer;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "missing", nullptr, &type, buffer, &size));
  // A buffer with no size pointer is refused as an invalid parameter.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(key, "v", nullptr, &type, buffer, nullptr));
}

// The stored bytes come back unchanged whatever their type claims: a REG_SZ without a terminator,
// a 2-byte REG_DWORD, an empty binary.
TEST_F(RegistryTest, ValuesKeepTheirRawBytes) {
  HKEY key = Create("Software\\Raw");
  const std::string unterminated(260, 'x');
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key, "unterminated", REG_SZ, unterminated));
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key, "short", REG_DWORD, std::string("\x01\x02", 2)));
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key, "multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)));
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key, "empty", REG_BINARY, ""));
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key, "lines", REG_SZ, std::string("a\nb\"\\\0", 6)));
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key, "dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)));

  // Read back from the file by a fresh store: the test switches stores and back.
  SetSettingOverride("QAV_REGISTRY", folder_ / "other.reg");
  HKEY probe = nullptr;
  // The other store lacks the key, which shows the switch took effect before switching back forces
  // a read of the real file.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open("Software\\Raw", KEY_READ, probe));
  SetSettingOverride("QAV_REGISTRY", store_);
  HKEY reread = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open("Software\\Raw", KEY_READ, reread));
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {"unterminated", REG_SZ, unterminated},
      {"short", REG_DWORD, std::string("\x01\x02", 2)},
      {"multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
      {"empty", REG_BINARY, ""},
      {"lines", REG_SZ, std::string("a\nb\"\\\0", 6)},
      {"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
  };
  for (const auto& c : cases) {
    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(ERROR_SUCCESS, Query(reread, c.name, type, bytes)) << c.name;
    EXPECT_EQ(c.type, type) << c.name;
    EXPECT_EQ(c.bytes, bytes) << c.name;
  }
  std::string text = scratch::ReadText(store_);
  // The little-endian bytes 78 56 34 12 are written as dword:12345678; a 2-byte REG_DWORD cannot
  // be, so it falls back to hex(4).
  EXPECT_NE(std::string::npos, text.find("\"dword\"=dword:12345678\n"));
  EXPECT_NE(std::string::npos, text.find("\"short\"=hex(4):01,02\n"));
}

// Order ignores case: compared in lower case, "a", "a1", "b", "b2", "c" gives A, a1, b, B2, c.
TEST_F(RegistryTest, SubkeysEnumerateInAStableOrder) {
  for (const char* name : {"b", "A", "c", "B2", "a1"}) {
    Create((std::string("Software\\Order\\") + name).c_str());
  }
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open("Software\\Order", KEY_READ, key));
  const std::vector<std::string> expected{"A", "a1", "b", "B2", "c"};
  EXPECT_EQ(expected, Subkeys(key));
  char tiny[2];
  DWORD size = sizeof tiny;
  // Index 1 is "a1", which needs 3 bytes with its terminator, one more than tiny holds.
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(key, 1, tiny, &size, nullptr, nullptr, nullptr, nullptr));
  HKEY noEnum = nullptr;
  // A handle with only KEY_QUERY_VALUE lacks the right to enumerate subkeys.
  ASSERT_EQ(ERROR_SUCCESS, Open("Software\\Order", KEY_QUERY_VALUE, noEnum));
  size = sizeof tiny;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegEnumKeyExA(noEnum, 0, tiny, &size, nullptr, nullptr, nullptr, nullptr));
}

// A key with subkeys is refused; the leaf is deleted under another spelling, a second delete finds
// nothing, and then the emptied parent goes; an empty path names the root, which is refused.
TEST_F(RegistryTest, DeletingAKeyWithSubkeysFails) {
  Create("Software\\Tree\\Leaf");
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\tree\\LEAF"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree\\Leaf"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree"));
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open("Software\\Tree", KEY_READ, key));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""));
}

// A handle outlives its key, and each call through it then reports ERROR_KEY_DELETED.
TEST_F(RegistryTest, HandleOfADeletedKeyReportsIt) {
  HKEY key = Create("Software\\Gone");
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Gone"));
  EXPECT_EQ(ERROR_KEY_DELETED, SetText(key, "v", "x"));
  DWORD size = 0;
  EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size));
}

// Rights come from how the handle was opened: a KEY_READ handle can neither set a value nor create
// a child, and a handle value never issued is refused.
TEST_F(RegistryTest, AccessIsCheckedPerHandle) {
  Create("Software\\Access");
  HKEY reader = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open("Software\\Access", KEY_READ, reader));
  EXPECT_EQ(ERROR_ACCESS_DENIED, SetText(reader, "v", "x"));
  HKEY created = nullptr;
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            RegCreateKeyExA(reader, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(reinterpret_cast<HKEY>(uintptr_t{0x1234567})));
}

// Refused: an empty component, a leading or trailing separator, a line break, and a 256-character
// component.
TEST_F(RegistryTest, BadNamesAreRefused) {
  HKEY key = nullptr;
  const char* badPaths[] = {"Software\\\\Twice", "\\Leading", "Line\nBreak", "Trailing\\"};
  for (const char* path : badPaths) {
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        << path;
  }
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, std::string(256, 'k').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr));
  // No deeper than the store can read back.
  std::string deepest = "Software";
  // "Software" plus kMaxRegistryDepth - 1 levels of "\d" is exactly kMaxRegistryDepth components;
  // the create that adds one more is refused.
  for (size_t level = 1; level < kMaxRegistryDepth; ++level) deepest += "\\d";
  Create(deepest.c_str());
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExA(HKEY_LOCAL_MACHINE, (deepest + "\\d").c_str(), 0, nullptr, 0,
                                                     KEY_ALL_ACCESS, nullptr, &key, nullptr));
  HKEY good = Create("Software\\Names");
  EXPECT_EQ(ERROR_INVALID_PARAMETER, SetText(good, "bad\rname", "x"));
  // Key names that look like paths stay names in the store.
  Create("Software\\Names\\..");
  Create("Software\\Names\\[x]=\"y\"");
  HKEY names = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open("Software\\Names", KEY_READ, names));
  EXPECT_EQ((std::vector<std::string>{"..", "[x]=\"y\""}), Subkeys(names));
}

// A volatile key's values stay out of the file, a non-volatile child under it is refused, and the
// file never mentions Live.
TEST_F(RegistryTest, VolatileKeysStayOutOfTheFile) {
  HKEY parent = Create("Software\\Session");
  HKEY key = Create("Live", REG_OPTION_VOLATILE, nullptr, parent);
  ASSERT_EQ(ERROR_SUCCESS, SetText(key, "pid", "1234"));
  HKEY child = nullptr;
  EXPECT_EQ(ERROR_CHILD_MUST_BE_VOLATILE,
            RegCreateKeyExA(key, "Kept", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &child, nullptr));
  HKEY again = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, Open("Software\\Session\\Live", KEY_READ, again));
  EXPECT_EQ(std::string::npos, scratch::ReadText(store_).find("Live"));
}

// Hand-written file: a comment, CRLF endings, a short dword, a one-digit hex byte, a default value
// written as @ and a lower-case root name must all be read.
TEST_F(RegistryTest, GetHandBuiltFixture) {
  scratch::WriteText(store_,
                     "; written by hand\r\n"
                     "\r\n"
                     "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Duskhollow]\r\n"
                     "\"installed_to\"=\"C:\\\\Games\\\\\"\r\n"
                     "\"Count\"=dword:2a\r\n"
                     "\"Blob\"=hex:de,ad,0\r\n"
                     "@=\"say \\\"hi\\\"\"\r\n"
                     "[hkey_classes_root\\.html]\n"
                     "@=\"htmlfile\"\n");
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open("Software\\Velmora\\Duskhollow", KEY_READ, key));
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(ERROR_SUCCESS, Query(key, "installed_to", type, bytes));
  EXPECT_EQ(std::string("C:\\Games\\", 10), bytes);
  ASSERT_EQ(ERROR_SUCCESS, Query(key, "count", type, bytes));
  EXPECT_EQ(REG_DWORD, type);
  // dword:2a is read as the 4 little-endian bytes 2a 00 00 00.
  EXPECT_EQ(std::string("\x2a\0\0\0", 4), bytes);
  ASSERT_EQ(ERROR_SUCCESS, Query(key, "Blob", type, bytes));
  EXPECT_EQ(REG_BINARY, type);
  EXPECT_EQ(std::string("\xde\xad\x00", 3), bytes);
  // A null name and an empty name both read the key's default value.
  ASSERT_EQ(ERROR_SUCCESS, Query(key, nullptr, type, bytes));
  EXPECT_EQ(std::string("say \"hi\"", 9), bytes);
  HKEY html = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(".html", KEY_QUERY_VALUE, html, HKEY_CLASSES_ROOT));
  ASSERT_EQ(ERROR_SUCCESS, Query(html, "", type, bytes));
  EXPECT_EQ(std::string("htmlfile", 9), bytes);
}

// Each garbled file makes open, create and delete fail with ERROR_BADDB, the problem names a line,
// and the file is not rewritten; dword:123456789 has nine hex digits, more than 32 bits.
TEST_F(RegistryTest, GarbledStoreGivesAClearErrorAndStaysAsItWas) {
  const std::string garbled[] = {
      "\"value\"=\"before any key\"\n",
      "[HKEY_CURRENT_USER\\Software]\n",
      "[HKEY_LOCAL_MACHINE\\Software\n",
      "[HKEY_LOCAL_MACHINE\\\\Software]\n",
      "[HKEY_LOCAL_MACHINE\\Software]\n\"v\"=dword:123456789\n",
      "[HKEY_LOCAL_MACHINE\\Software]\n\"v\"=hex:1,2,zz\n",
      "[HKEY_LOCAL_MACHINE\\Software]\n\"v\"=hex(:01\n",
      "[HKEY_LOCAL_MACHINE\\Software]\n\"v\"=\"unterminated\n",
      "[HKEY_LOCAL_MACHINE\\Software]\n\"v\"=\"a\"b\"\n",
      "[HKEY_LOCAL_MACHINE\\Software]\n\"bad\\escape\"=\"x\"\n",
      "[HKEY_LOCAL_MACHINE\\Software]\nplain words\n",
      std::string("\x00\x01\x02garbage", 10),
  };
  for (const std::string& text : garbled) {
    SCOPED_TRACE(text);
    scratch::WriteText(store_, text);
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_BADDB, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_BADDB,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_BADDB, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software"));
    EXPECT_NE(std::string::npos, RegistryStoreProblem().find("line ")) << RegistryStoreProblem();
    EXPECT_EQ(text, scratch::ReadText(store_));
  }
  // Mended by hand, it reads again.
  scratch::WriteText(store_, "[HKEY_LOCAL_MACHINE\\Software]\n");
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, Open("Software", KEY_READ, key));
  EXPECT_EQ("", RegistryStoreProblem());
}

// A folder at the store path is reported as a bad store, not as an empty one.
TEST_F(RegistryTest, FolderInPlaceOfTheStoreIsNotAStore) {
  std::filesystem::create_directories(store_);
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_BADDB, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key));
}

// With the file at 0444, any call that asks for write access is refused, including a set through a
// handle opened before the change, while reads still work and the file stays as it was.
TEST_F(RegistryTest, ReadOnlyStoreRefusesFullAccessAndStillAnswers) {
  HKEY key = Create("Software\\Velmora\\Duskhollow");
  ASSERT_EQ(ERROR_SUCCESS, SetText(key, "installed_to", "/opt/game/"));
  const std::string before = scratch::ReadText(store_);
  ASSERT_EQ(0, chmod(store_.c_str(), 0444));

  HKEY full = nullptr;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velmora\\Duskhollow", 0,
                                               KEY_ALL_ACCESS, &full));
  // A refused open leaves the out handle null.
  EXPECT_EQ(nullptr, full);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velmora\\Duskhollow", 0, nullptr,
                                                 0, KEY_ALL_ACCESS, nullptr, &full, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, SetText(key, "installed_to", "/elsewhere/"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Velmora\\Duskhollow"));

  HKEY reader = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open("Software\\Velmora\\Duskhollow", KEY_READ, reader));
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(ERROR_SUCCESS, Query(reader, "installed_to", type, bytes));
  EXPECT_EQ(std::string("/opt/game/", 11), bytes);
  EXPECT_EQ(before, scratch::ReadText(store_));
}

TEST_F(RegistryTest, StoreInAFolderWeCannotWriteIsReadOnly) {
  const std::string folder = folder_ / "locked";
  // SetUp already pointed the override at the old path, so it is set again for the new one.
  store_ = folder + "/registry.reg";
  SetSettingOverride("QAV_REGISTRY", store_);
  scratch::WriteText(store_, "[HKEY_LOCAL_MACHINE\\Software]\n");
  ASSERT_EQ(0, chmod(folder.c_str(), 0555));
  HKEY key = nullptr;
  // The file itself is writable, but with its folder at 0555 the store is treated as read-only:
  // full access is refused and read access is allowed.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_ALL_ACCESS, &key));
  EXPECT_EQ(ERROR_SUCCESS, Open("Software", KEY_READ, key));
  // Restores write permission, without which the files in locked could not be removed from the
  // folder.
  chmod(folder.c_str(), 0755);
}

}  // namespace

namespace {

// The ".html" association as a browser launch reads it: the class named by
// HKCR\.html, then that class's open command; "[status]" where a read fails.
std::pair<std::string, std::string> HtmlAssociation() {
  // Reads a key's default value into a zeroed buffer one byte larger than the size given, so text
  // always stays terminated; any failed step returns its status in brackets, e.g. "[2]" for
  // ERROR_FILE_NOT_FOUND.
  auto readDefault = [](const std::string& path) -> std::string {
    HKEY key = nullptr;
    LONG status = RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (status != ERROR_SUCCESS) return "[" + std::to_string(status) + "]";
    char text[260] = {};
    DWORD size = sizeof text - 1;
    status = RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string(text) : "[" + std::to_string(status) + "]";
  };
  std::string className = readDefault(".html");
  // A failed class read still forms a path, "[2]\shell\open\command", which is not found either,
  // so both results read "[2]".
  return {className, readDefault(className + "\\shell\\open\\command")};
}

// The built-in htmlfile and xdg-open command apply when the store has no .html entry of its own; a
// store command alone replaces just the command, and a store .HTML in any case redirects the
// class.
TEST_F(RegistryTest, HtmlAssociationIsBuiltInUnlessTheStoreHasOne) {
  struct Case {
    const char* store;  // null: no store file
    std::string className;
    std::string command;
  } cases[] = {
      {nullptr, "htmlfile", "xdg-open \"%1\""},
      {"[HKEY_LOCAL_MACHINE\\Software]\n", "htmlfile", "xdg-open \"%1\""},
      {"[HKEY_CLASSES_ROOT\\htmlfile\\shell\\open\\command]\n@=\"firefox \\\"%1\\\"\"\n", "htmlfile",
       "firefox \"%1\""},
      {"[HKEY_CLASSES_ROOT\\.HTML]\n@=\"Browser.Mine\"\n[HKEY_CLASSES_ROOT\\Browser.Mine\\shell\\open\\command]\n"
       "@=\"\\\"/opt/my browser/run\\\" \\\"%1\\\"\"\n",
       "Browser.Mine", "\"/opt/my browser/run\" \"%1\""},
      // The store's own key wins even when it says nothing.
      {"[HKEY_CLASSES_ROOT\\.html]\n", "[2]", "[2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store ? c.store : "no store");
    // Removed before every case so the null case really runs with no store file.
    std::filesystem::remove(store_);
    if (c.store) scratch::WriteText(store_, c.store);
    EXPECT_EQ(std::make_pair(c.className, c.command), HtmlAssociation());
  }

  // The built-in keys are read-only and never reach the file.
  std::filesystem::remove(store_);
  HKEY key = nullptr;
  // The built-in key refuses full access but opens for reading, and reading it creates no store
  // file.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_CLASSES_ROOT, ".html", 0, KEY_ALL_ACCESS, &key));
  ASSERT_EQ(ERROR_SUCCESS, Open(".html", KEY_READ, key, HKEY_CLASSES_ROOT));
  EXPECT_FALSE(scratch::Exists(store_));

  // Naming another browser through the registry calls, as qavreg does.
  HKEY command = Create("htmlfile\\shell\\open\\command", REG_OPTION_NON_VOLATILE, nullptr, HKEY_CLASSES_ROOT);
  ASSERT_EQ(ERROR_SUCCESS, SetText(command, "", "chromium \"%1\""));
  EXPECT_EQ(std::make_pair(std::string("htmlfile"), std::string("chromium \"%1\"")), HtmlAssociation());
  EXPECT_EQ(std::string::npos, scratch::ReadText(store_).find(".html"));
}

}  // namespace
