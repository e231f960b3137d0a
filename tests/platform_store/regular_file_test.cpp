// Opening kept files: only a regular file, never blocking on a pipe, never
// writing through a link, never reading past a limit. Removing what killed
// writers left beside them.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/platform_store/hostile_path.h"
#include "tests/platform_store/scratch.h"

namespace {

constexpr const char* kText = "regular text";

// errno after a failed call, 0 after success.
int Outcome(bool ok, int savedErrno) { return ok ? 0 : savedErrno; }

int ReadOpen(const std::string& path) {
  errno = 0;
  int fd = platform::OpenRegularFileForRead(path);
  int reason = errno;
  if (fd >= 0) ::close(fd);
  return Outcome(fd >= 0, reason);
}

int WriteOpen(const std::string& path) {
  errno = 0;
  int fd = platform::OpenRegularFileForWrite(path, O_WRONLY | O_TRUNC);
  int reason = errno;
  if (fd >= 0) ::close(fd);
  return Outcome(fd >= 0, reason);
}

int ReadWhole(const std::string& path, size_t limit, std::string& out) {
  errno = 0;
  bool ok = platform::ReadRegularFile(path, limit, out);
  return Outcome(ok, errno);
}

TEST(RegularFile, OnlyARegularFileOpensAndNothingBlocks) {
  enum class At { kRegular, kLink, kFifo, kFifoWithReader, kFolder };
  struct Case {
    const char* name;
    At at;
    size_t limit;
    int read;   // OpenRegularFileForRead: 0 or errno
    int whole;  // ReadRegularFile with limit
    int write;  // OpenRegularFileForWrite(O_TRUNC)
  };
  const size_t size = std::string(kText).size();
  const Case cases[] = {
      {"regular", At::kRegular, size, 0, 0, 0},
      {"regular past the limit", At::kRegular, size - 1, 0, EFBIG, 0},
      // Read through, never written through.
      {"link to an outside file", At::kLink, 1 << 20, 0, 0, ELOOP},
      {"named pipe", At::kFifo, 1 << 20, EACCES, EACCES, ENXIO},
      {"named pipe with a reader", At::kFifoWithReader, 1 << 20, EACCES, EACCES, EACCES},
      {"folder", At::kFolder, 1 << 20, EISDIR, EISDIR, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch::Folder folder;
    scratch::Folder elsewhere;
    hostile::OutsideFile outside(elsewhere / "outside");
    const std::string path = folder / "kept";
    int reader = -1;
    switch (c.at) {
      case At::kRegular:
        scratch::WriteText(path, kText);
        break;
      case At::kLink:
        ASSERT_TRUE(hostile::Plant(hostile::Kind::kLinkOutside, path, outside));
        break;
      case At::kFifo:
      case At::kFifoWithReader:
        ASSERT_TRUE(hostile::Plant(hostile::Kind::kFifo, path, outside));
        if (c.at == At::kFifoWithReader) reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        break;
      case At::kFolder:
        ASSERT_TRUE(hostile::Plant(hostile::Kind::kFolder, path, outside));
        break;
    }
    EXPECT_EQ(ReadOpen(path), c.read);
    std::string whole = "stale";
    EXPECT_EQ(ReadWhole(path, c.limit, whole), c.whole);
    if (c.whole == 0) {
      EXPECT_EQ(whole, c.at == At::kLink ? outside.Text() : kText);
    }
    EXPECT_EQ(WriteOpen(path), c.write);
    if (c.at == At::kRegular) {
      EXPECT_EQ(scratch::ReadText(path), "") << "O_TRUNC empties a file with content";
    }
    EXPECT_TRUE(outside.Untouched());
    if (reader >= 0) ::close(reader);
  }
}

// A walk held to a few names removes only the leftovers among them; a walk
// of the whole folder removes the rest.
TEST(RegularFile, RemovalWalksAsFarAsItIsLet) {
  scratch::Folder folder;
  const int kLeftovers = 30;
  for (int i = 0; i < kLeftovers; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, ".cache.txt.qavtmp-%06d", i);
    scratch::WriteText(folder / name, "");
  }
  auto left = [&] {
    return std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator());
  };
  platform::RemoveStaleReplacements({folder / "cache.txt"}, 0, 10);
  // "." and ".." may be two of the ten names.
  EXPECT_GE(left(), kLeftovers - 10);
  EXPECT_LE(left(), kLeftovers - 8);
  platform::RemoveStaleReplacements({folder / "cache.txt"});
  EXPECT_EQ(left(), 0);
}

}  // namespace
