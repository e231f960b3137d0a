// The ignore file: names as 16-bit units, each closed by a zero unit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "kit/routing/ignore_file.h"
#include "kit/routing/smart_routing_connection.h"
#include "tests/platform_store/hostile_path.h"
#include "tests/platform_store/scratch.h"

using namespace QAVAPI;

namespace {

// Each 16-bit unit is written low byte first, so u"ab" becomes the four bytes 'a', 0, 'b', 0, the
// layout the ignore file is expected to hold.
std::string Units(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// Parses into a fresh set, so each case's expectation covers only what these bytes produce; the
// string's bytes are handed over as unsigned chars.
IgnoreSet Parse(const std::string& bytes) {
  IgnoreSet names;
  ParseIgnoreFile(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), names);
  return names;
}

// The file at path_ is removed before and after every test, so no test sees a list that another
// one left behind.
class IgnoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override { std::remove(path_.c_str()); }
  void TearDown() override { std::remove(path_.c_str()); }
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the next line reads, chmods or parses the file.
  void Write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  // A missing file reads back as an empty string.
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string path_ = testing::TempDir() + "ignore_file_test.bin";
};

// The cases show that an unfinished last name is dropped, that two zero units in a row give an
// empty name, that "ANN" after "Ann" keeps only the first spelling, that an odd trailing byte is
// ignored and that empty input gives an empty set.
TEST_F(IgnoreFileTest, ParseCases) {
  std::u16string z(1, u'\0');
  struct Case {
    std::string bytes;
    IgnoreSet names;
  };
  for (const Case& c : std::vector<Case>{
           {Units(u"ann") + Units(z) + Units(u"bob") + Units(z), {u"ann", u"bob"}},
           {Units(u"ann") + Units(z) + Units(u"bob"), {u"ann"}},               // unfinished last name
           {Units(u"ann") + Units(z) + Units(z), {u"ann", u""}},               // two zeros: an empty name
           {Units(u"Ann") + Units(z) + Units(u"ANN") + Units(z), {u"Ann"}},   // case-insensitive set
           {Units(u"a") + Units(z) + "\x01", {u"a"}},                           // odd trailing byte
           {"", {}},
       }) {
    EXPECT_EQ(Parse(c.bytes), c.names);
  }
}

// The oversized name is one unit past kIgnoreNameMaxUnits; it is dropped, yet parsing picks up
// again after its zero unit, so "bob" still survives.
TEST_F(IgnoreFileTest, NamesLongerThanAnyServerSendsAreSkipped) {
  std::string bytes = Units(u"ann") + Units(std::u16string(1, 0)) +
                      Units(std::u16string(kIgnoreNameMaxUnits + 1, u'x')) + Units(std::u16string(1, 0)) +
                      Units(u"bob") + Units(std::u16string(1, 0));
  EXPECT_EQ(Parse(bytes), (IgnoreSet{u"ann", u"bob"}));
}

// The file is filled to at least 4096 bytes past kIgnoreFileMaxBytes, and "late" is written only
// after that, so it lies beyond the limit and is never read.
TEST_F(IgnoreFileTest, AnOversizedFileIsReadOnlyUpToItsLimit) {
  std::string bytes = Units(u"ann") + Units(std::u16string(1, 0));
  std::string filler = Units(u"x") + Units(std::u16string(1, 0));
  while (bytes.size() < kIgnoreFileMaxBytes + 4096) bytes += filler;
  bytes += Units(u"late") + Units(std::u16string(1, 0));
  Write(bytes);
  IgnoreSet names{u"kept"};
  ASSERT_TRUE(ReadIgnoreFile(path_, names));
  // "kept" survives, so reading adds to the given set rather than replacing it; the many copies of
  // "x" collapse into one entry.
  EXPECT_EQ(names, (IgnoreSet{u"ann", u"kept", u"x"}));
}

// Each toggle rewrites the file. Ann is written before bob although bob was toggled first, so the
// file follows the set's order, not the order of the calls.
TEST_F(IgnoreFileTest, RoundTripThroughTheConnection) {
  SmartPtr<SmartRoutingConnection> chat = new SmartRoutingConnection();
  chat->SetIgnoreFilePath(path_);
  SmartPtr<SmartRoutingClientInfo> ann = new SmartRoutingClientInfo();
  ann->name = u"Ann\u00e9";
  SmartPtr<SmartRoutingClientInfo> bob = new SmartRoutingClientInfo();
  bob->name = u"bob";
  chat->ToggleIgnore(bob, true);
  chat->ToggleIgnore(ann, true);
  EXPECT_EQ(Read(), Units(u"Ann\u00e9") + std::string(2, '\0') + Units(u"bob") + std::string(2, '\0'));
  chat->ToggleIgnore(bob, false);
  EXPECT_FALSE(bob->ignored);
  EXPECT_EQ(Read(), Units(u"Ann\u00e9") + std::string(2, '\0'));

  SmartPtr<SmartRoutingConnection> later = new SmartRoutingConnection();
  later->SetIgnoreFilePath(path_);
  later->LoadIgnoreList();
  EXPECT_TRUE(later->IsIgnoredName(u"ANN\u00e9"));
  EXPECT_FALSE(later->IsIgnoredName(u"bob"));
  chat->Dispose();
  later->Dispose();
}

// Each case plants a link, a fifo or a folder at the list's path, or a link at the path plus
// ".tmp". The write must leave both the outside file and the planted object as they were.
TEST(IgnoreFileHostile, AnythingButARegularFileIsRefusedWithoutBlockingAndLeftAlone) {
  using hostile::Kind;
  struct Case {
    Kind kind;
    const char* at;  // beside the list's name
    KitStatus saved;
  };
  const Case cases[] = {
      {Kind::kLinkOutside, "", QS_FailedToOpenFile},
      {Kind::kFifo, "", QS_FailedToOpenFile},
      {Kind::kFolder, "", QS_FailedToOpenFile},
      // Under a temporary-looking name beside the list: never opened.
      {Kind::kLinkOutside, ".tmp", QS_Success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(hostile::Name(c.kind)) + " at list" + c.at);
    scratch::Folder folder;
    scratch::Folder elsewhere;
    hostile::OutsideFile outside(elsewhere / "outside");
    const std::string path = folder / "_qavignore.bin";
    ASSERT_TRUE(hostile::Plant(c.kind, path + c.at, outside));
    IgnoreSet names{u"kept"};
    // For a link at the list's own name the read result is not checked; only the write and the
    // outside file are.
    if (c.kind != Kind::kLinkOutside) {
      EXPECT_FALSE(ReadIgnoreFile(path, names));
      EXPECT_EQ(names, IgnoreSet{u"kept"});
    }
    EXPECT_EQ(WriteIgnoreFile(path, names), c.saved);
    EXPECT_TRUE(outside.Untouched());
    EXPECT_TRUE(hostile::StillThere(c.kind, path + c.at));
    // Only when the save succeeded, as in the ".tmp" case, must the list read back as written.
    if (c.saved == QS_Success) {
      IgnoreSet reread;
      ASSERT_TRUE(ReadIgnoreFile(path, reread));
      EXPECT_EQ(reread, IgnoreSet{u"kept"});
    }
  }
}

TEST_F(IgnoreFileTest, SavedFileIsOwnerOnlyWhateverTheOldOneAllowed) {
  // Both a plain 0644 file and a setuid, world-writable 04777 file must end up as exactly 0600
  // after a save.
  for (mode_t before : {0644, 04777}) {
    SCOPED_TRACE(testing::Message() << std::oct << before);
    // The file is recreated on each pass, so that chmod has something to act on.
    Write("");
    ASSERT_EQ(::chmod(path_.c_str(), before), 0);
    ASSERT_EQ(WriteIgnoreFile(path_, IgnoreSet{u"kept"}), QS_Success);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// A missing file, an empty path and a path inside a missing folder all fail without touching the
// set. A later successful write and read merges "kept" into a set that already holds it, which
// leaves the set unchanged.
TEST_F(IgnoreFileTest, AMissingFileOrNoPathChangesNothing) {
  IgnoreSet names{u"kept"};
  EXPECT_FALSE(ReadIgnoreFile(path_, names));
  EXPECT_FALSE(ReadIgnoreFile("", names));
  EXPECT_EQ(WriteIgnoreFile("", names), QS_FailedToOpenFile);
  EXPECT_EQ(WriteIgnoreFile(testing::TempDir() + "no/such/folder/x.bin", names), QS_FailedToOpenFile);
  EXPECT_EQ(names, IgnoreSet{u"kept"});
  EXPECT_EQ(WriteIgnoreFile(path_, names), QS_Success);
  EXPECT_TRUE(ReadIgnoreFile(path_, names));
  EXPECT_EQ(names, IgnoreSet{u"kept"});
}

}  // namespace
