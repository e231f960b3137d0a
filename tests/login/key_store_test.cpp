/*
 * Tests KeyStore, a list of 8-byte keys each with a 32-bit expiry, where expiry 0 marks a pending
 * key. The first test spells out the file: a count byte, then each entry as a little-endian expiry
 * followed by its key. Update dates pending keys at now + lifetime + 120 and erases expired ones.
 * A full store of 255 entries makes room when a key is added. Save leaves an owner-only regular
 * file and refuses other kinds of file, and Load keeps only whole entries and replaces what is in
 * memory.
 */
#include "kit/auth/key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/write_buffer.h"
#include "tests/platform_store/hostile_path.h"
#include "tests/platform_store/scratch.h"

namespace {
using QAVAPI::KeyStore;
using QAVAPI::KeyStoreEntry;

// Eight bytes of one value, the key length the store reads and writes.
std::vector<uint8_t> Key(uint8_t fill) { return std::vector<uint8_t>(8, fill); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class KeyStoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "ks_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(KeyStoreFile, SavesCountAndEntriesLittleEndianOwnerOnly) {
  KeyStore store;
  store.Add(Key(0xAA).data());
  store.Add(Key(0xBB).data());
  // Both pending keys are dated 0x01020304 + 1000 + 120.
  ASSERT_TRUE(store.Update(0x01020304, 1000));
  ASSERT_EQ(store.Save(path_), QAVAPI::QS_Success);
  std::string bytes = ReadFile(path_);
  uint32_t expiry = 0x01020304 + 1000 + 120;
  std::string entry(4, '\0');
  for (int i = 0; i < 4; ++i) entry[i] = static_cast<char>(expiry >> (8 * i));
  std::string expected = std::string(1, '\2') + entry + std::string(8, '\xAA') + entry + std::string(8, '\xBB');
  EXPECT_EQ(bytes, expected);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The file is created owner read and write only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeyStoreFile, SavedFileIsOwnerOnlyWhateverTheOldOneAllowed) {
  // Old modes with setuid, setgid and sticky bits are included, and masking with 07777 checks that
  // Save clears those bits too.
  for (mode_t before : {0644, 0666, 04777, 02755, 01700}) {
    SCOPED_TRACE(testing::Message() << std::oct << before);
    WriteFile(path_, "");
    ASSERT_EQ(::chmod(path_.c_str(), before), 0);
    KeyStore store;
    store.Add(Key(1).data());
    ASSERT_EQ(store.Save(path_), QAVAPI::QS_Success);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST_F(KeyStoreFile, LoadReadsWholeEntriesOnlyAndReplacesMemory) {
  std::string twoEntries(1, '\5');
  // The count byte says 5, but only two whole entries and 3 stray bytes follow. Load keeps the two
  // and drops the key added in memory.
  for (int i = 0; i < 2; ++i) twoEntries += std::string("\x10\0\0\0", 4) + std::string(8, static_cast<char>('a' + i));
  WriteFile(path_, twoEntries + "\x01\x02\x03");  // a third entry cut short
  KeyStore store;
  store.Add(Key(1).data());
  ASSERT_TRUE(store.Load(path_));
  ASSERT_EQ(store.Size(), 2u);
  // The little-endian bytes 10 00 00 00 read as 0x10.
  EXPECT_EQ(store.Entries()[0].expiry, 0x10u);
  EXPECT_EQ(store.Entries()[1].key[0], 'b');
}

TEST_F(KeyStoreFile, MissingOrEmptyFileGivesAnEmptyStore) {
  KeyStore store;
  store.Add(Key(1).data());
  // A missing file gives false and still empties memory, while an empty file loads as true with no
  // entries.
  EXPECT_FALSE(store.Load(path_));
  EXPECT_TRUE(store.Empty());
  WriteFile(path_, "");
  EXPECT_TRUE(store.Load(path_));
  EXPECT_TRUE(store.Empty());
}

TEST_F(KeyStoreFile, UnwritablePathFailsAndKeepsMemory) {
  KeyStore store;
  store.Add(Key(1).data());
  // The path runs through an ordinary file, so it cannot be opened, and the entry in memory is
  // kept.
  EXPECT_EQ(store.Save(path_ + "/no/such/folder"), QAVAPI::QS_FailedToOpenFile);
  EXPECT_EQ(store.Size(), 1u);
}

TEST(KeyStoreHostile, AnythingButARegularFileIsRefusedWithoutBlockingAndLeftAlone) {
  using hostile::Kind;
  struct Case {
    Kind kind;
    const char* at;  // beside the store's name
    QAVAPI::KitStatus saved;
  };
  // Each case plants a link, a FIFO or a folder. For the first three kinds at the store's own
  // path, Save fails without blocking on the FIFO, and what was planted stays. A link at path +
  // ".new" does not stop Save, the store is written at path, and the outside file is untouched.
  const Case cases[] = {
      {Kind::kLinkOutside, "", QAVAPI::QS_FailedToOpenFile},
      {Kind::kFifo, "", QAVAPI::QS_FailedToOpenFile},
      {Kind::kFolder, "", QAVAPI::QS_FailedToOpenFile},
      // Under a temporary-looking name beside the store: never opened.
      {Kind::kLinkOutside, ".new", QAVAPI::QS_Success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(hostile::Name(c.kind)) + " at store" + c.at);
    scratch::Folder folder;
    scratch::Folder elsewhere;
    hostile::OutsideFile outside(elsewhere / "outside");
    const std::string path = folder / "keystore";
    ASSERT_TRUE(hostile::Plant(c.kind, path + c.at, outside));
    KeyStore store;
    if (c.kind != Kind::kLinkOutside) {
      store.Add(Key(1).data());
      EXPECT_FALSE(store.Load(path));
      EXPECT_TRUE(store.Empty());
    }
    store.Add(Key(2).data());
    EXPECT_EQ(store.Save(path), c.saved);
    EXPECT_TRUE(outside.Untouched());
    EXPECT_TRUE(hostile::StillThere(c.kind, path + c.at));
    // Only a successful save is read back, and it must hold the single key added before Save.
    if (c.saved == QAVAPI::QS_Success) {
      KeyStore reread;
      ASSERT_TRUE(reread.Load(path));
      EXPECT_EQ(reread.Size(), 1u);
    }
  }
}

TEST(KeyStore, UpdateDatesPendingAndErasesExpired) {
  KeyStore store;
  store.Add(Key(1).data());
  store.Add(Key(2).data());
  store.Add(Key(3).data());
  // 1000 + 50 + 120 = 1170.
  ASSERT_TRUE(store.Update(1000, 50));  // all pending: dated 1170
  store.Add(Key(4).data());
  // At now 1170 the three keys dated 1170 are erased. Key 4 is dated 1170 + 10 + 120 = 1300.
  ASSERT_TRUE(store.Update(1170, 10));  // the three dated ones expire at 1170
  ASSERT_EQ(store.Size(), 1u);
  EXPECT_EQ(store.Entries()[0].key[0], 4);
  EXPECT_EQ(store.Entries()[0].expiry, 1300u);
  KeyStore empty;
  // An empty store has nothing to update and returns false.
  EXPECT_FALSE(empty.Update(1, 1));
}

TEST(KeyStore, ServerTimesNeitherOverflowNorDateIntoThePast) {
  // 0x7FFFFF00 plus a lifetime of 0x7FFFFFFF would overflow int32, so it stops at 0x7FFFFFFF. A
  // lifetime of -5000 gives 1000 + 120 = 1120, not 1000 - 5000 + 120. -200 + 0 + 120 = -80, so the
  // entry is stored as 1.
  struct Case {
    int32_t now, lifetime;
    uint32_t expiry;
  } cases[] = {
      {0x7FFFFF00, 0x7FFFFFFF, 0x7FFFFFFF},  // saturates instead of wrapping negative
      {1000, -5000, 1120},                   // a certificate expiring before its issue
      {-200, 0, 1},                          // never 0, which would read as pending
  };
  for (const Case& c : cases) {
    KeyStore store;
    store.Add(Key(9).data());
    ASSERT_TRUE(store.Update(c.now, c.lifetime));
    ASSERT_EQ(store.Size(), 1u) << c.now;
    EXPECT_EQ(store.Entries()[0].expiry, c.expiry) << c.now;
  }
}

// Remove only takes a pending key, and only the first that matches. The dated copy of key 7
// survives, and a third Remove finds nothing.
TEST(KeyStore, RemoveTakesOnlyTheFirstPendingMatch) {
  KeyStore store;
  store.Add(Key(7).data());
  ASSERT_TRUE(store.Update(100, 100));
  store.Add(Key(7).data());
  store.Add(Key(7).data());
  EXPECT_TRUE(store.Remove(Key(7).data()));
  ASSERT_EQ(store.Size(), 2u);
  EXPECT_NE(store.Entries()[0].expiry, 0u) << "a dated entry is never removed";
  EXPECT_EQ(store.Entries()[1].expiry, 0u);
  EXPECT_TRUE(store.Remove(Key(7).data()));
  EXPECT_FALSE(store.Remove(Key(7).data()));
  EXPECT_EQ(store.Size(), 1u);
}

// 255 is the store's capacity. Once it is full, adding 0xEE drops the first pending key, key 1,
// and keeps the dated key 0.
TEST(KeyStore, FullStoreMakesRoomWithItsOldestPendingEntry) {
  KeyStore store;
  store.Add(Key(0).data());
  ASSERT_TRUE(store.Update(100, 100));  // entry 0 dated
  for (int i = 1; i < 255; ++i) store.Add(Key(static_cast<uint8_t>(i)).data());
  ASSERT_EQ(store.Size(), 255u);
  store.Add(Key(0xEE).data());
  ASSERT_EQ(store.Size(), 255u);
  EXPECT_EQ(store.Entries()[0].key[0], 0) << "the dated entry stays";
  EXPECT_EQ(store.Entries()[1].key[0], 2) << "pending key 1 made room";
  EXPECT_EQ(store.Entries().back().key[0], 0xEE);

  KeyStore dated;
  for (int i = 0; i < 255; ++i) {
    dated.Add(Key(static_cast<uint8_t>(i)).data());
    // Key i is dated 1000 - i + 120, so key 254 expires first, at 866. No earlier key has expired
    // by the time each Update runs.
    dated.Update(1000 - i, 0);  // later entries expire earlier
  }
  dated.Add(Key(0xEE).data());
  ASSERT_EQ(dated.Size(), 255u);
  EXPECT_EQ(dated.Entries()[253].key[0], 253) << "the entry expiring first made room";
  EXPECT_EQ(dated.Entries().back().key[0], 0xEE);
}

TEST(KeyStore, WriteKeysListsKeysWithoutExpiry) {
  KeyStore store;
  store.Add(Key(1).data());
  store.Add(Key(2).data());
  QAVAPI::WriteBuffer out;
  store.WriteKeys(out);
  std::string bytes(reinterpret_cast<const char*>(out.Data()), out.Length());
  // A count byte, then the bare 8-byte keys without expiries.
  EXPECT_EQ(bytes, std::string(1, '\2') + std::string(8, '\1') + std::string(8, '\2'));
}

}  // namespace
