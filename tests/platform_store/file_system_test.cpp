/*
 * Exercises the POSIX-backed file functions with Windows-style names, each test inside a fresh
 * scratch folder. The areas covered are listing, deleting, creating and removing folders, moving,
 * copying, presence checks, the host program path and a private per-user temp folder. Failures are
 * checked through errno, which is cleared before each checked call so that a leftover value cannot
 * pass. Symbolic links are planted throughout to show that the calls act on the link itself and
 * not on its target. TempFolderTest points TMPDIR at the scratch folder and restores it
 * afterwards.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tests/platform_store/scratch.h"

using namespace platform;

namespace {

class FileSystemTest : public ::testing::Test {
 protected:
  // Joins name onto the scratch folder. Names may hold subfolders, as in "dir/file".
  std::string At(const std::string& name) { return folder_ / name; }
  scratch::Folder folder_;
};

TEST_F(FileSystemTest, ListingDoesNotFollowLinks) {
  scratch::Folder outside;
  scratch::WriteText(outside / "secret", "x");
  scratch::WriteText(At("dir/file"), "x");
  std::filesystem::create_directory(At("dir/sub"));
  // The link targets a folder outside the scratch folder, so the listing must report it as a
  // non-folder entry instead of following it.
  ASSERT_EQ(0, symlink(outside.path().c_str(), At("dir/link").c_str()));
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(At("dir"), entries));
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& e : entries) seen.emplace_back(e.name, e.isFolder);
  // Sorted because ListFolder's order is not part of the check. The expected list includes the .
  // and .. entries.
  std::sort(seen.begin(), seen.end());
  const std::vector<std::pair<std::string, bool>> expected{
      {".", true}, {"..", true}, {"file", false}, {"link", false}, {"sub", true}};
  EXPECT_EQ(expected, seen);

  // The link is not listed through, and deleting it leaves its target.
  EXPECT_FALSE(ListFolder(At("dir/link"), entries));
  EXPECT_TRUE(DeleteFileA(At("dir/link").c_str()));
  EXPECT_FALSE(scratch::Exists(At("dir/link")));
  EXPECT_TRUE(scratch::Exists(outside / "secret"));

  errno = 0;
  EXPECT_FALSE(ListFolder(At("missing"), entries));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(FileSystemTest, DeleteRefusesAReadOnlyFile) {
  scratch::WriteText(At("ro"), "x");
  // With mode 0444 the file is read-only. DeleteFileA must refuse it with EACCES and leave it in
  // place, even though the folder itself is writable.
  ASSERT_EQ(0, chmod(At("ro").c_str(), 0444));
  errno = 0;
  EXPECT_FALSE(DeleteFileA(At("ro").c_str()));
  EXPECT_EQ(EACCES, errno);
  EXPECT_TRUE(scratch::Exists(At("ro")));
  errno = 0;
  EXPECT_FALSE(DeleteFileA(At("missing").c_str()));
  EXPECT_EQ(ENOENT, errno);
  // A link to a read-only file is the link's own business.
  ASSERT_EQ(0, symlink(At("ro").c_str(), At("link").c_str()));
  EXPECT_TRUE(DeleteFileA(At("link").c_str()));
  EXPECT_TRUE(scratch::Exists(At("ro")));
}

TEST_F(FileSystemTest, FolderOutcomes) {
  EXPECT_TRUE(CreateDirectoryA(At("d").c_str()));
  errno = 0;
  EXPECT_FALSE(CreateDirectoryA(At("d").c_str()));
  EXPECT_EQ(EEXIST, errno);
  scratch::WriteText(At("d/f"), "x");
  errno = 0;
  // RemoveDirectoryA removes only an empty folder. It gives ENOTEMPTY while d/f exists, succeeds
  // once that file is deleted, and gives ENOENT on a second try.
  EXPECT_FALSE(RemoveDirectoryA(At("d").c_str()));
  EXPECT_EQ(ENOTEMPTY, errno);
  EXPECT_TRUE(DeleteFileA(At("d/f").c_str()));
  EXPECT_TRUE(RemoveDirectoryA(At("d").c_str()));
  errno = 0;
  EXPECT_FALSE(RemoveDirectoryA(At("d").c_str()));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(FileSystemTest, MoveNeverReplaces) {
  scratch::WriteText(At("a"), "first");
  scratch::WriteText(At("b"), "second");
  errno = 0;
  // MoveFileA fails with EEXIST instead of overwriting b, and b's content is read to confirm it is
  // unchanged.
  EXPECT_FALSE(MoveFileA(At("a").c_str(), At("b").c_str()));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ("second", scratch::ReadText(At("b")));
  EXPECT_TRUE(MoveFileA(At("a").c_str(), At("c").c_str()));
  EXPECT_FALSE(scratch::Exists(At("a")));
  EXPECT_EQ("first", scratch::ReadText(At("c")));
  errno = 0;
  // Moving into a folder that does not exist fails with ENOENT.
  EXPECT_FALSE(MoveFileA(At("c").c_str(), At("nofolder/c").c_str()));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(FileSystemTest, CopyWithAndWithoutOverwrite) {
  // 100,000 bytes so that the whole file, not just a first piece, must arrive. Mode 0640 is
  // checked later on a newly made copy.
  scratch::WriteText(At("src"), std::string(100000, 'q'));
  ASSERT_EQ(0, chmod(At("src").c_str(), 0640));
  scratch::WriteText(At("dst"), "old");
  errno = 0;
  // The third argument true means fail if the target exists; false allows the copy to replace it.
  EXPECT_FALSE(CopyFileA(At("src").c_str(), At("dst").c_str(), true));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ("old", scratch::ReadText(At("dst")));
  EXPECT_TRUE(CopyFileA(At("src").c_str(), At("dst").c_str(), false));
  EXPECT_EQ(std::string(100000, 'q'), scratch::ReadText(At("dst")));
  EXPECT_TRUE(CopyFileA(At("src").c_str(), At("new").c_str(), true));
  struct stat st;
  ASSERT_EQ(0, stat(At("new").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);

  // A read-only target stays; a link at the target is replaced, not written through.
  ASSERT_EQ(0, chmod(At("dst").c_str(), 0444));
  errno = 0;
  EXPECT_FALSE(CopyFileA(At("src").c_str(), At("dst").c_str(), false));
  EXPECT_EQ(EACCES, errno);
  scratch::WriteText(At("victim"), "keep");
  ASSERT_EQ(0, symlink(At("victim").c_str(), At("linked").c_str()));
  // Copying onto a link replaces the link with a file and leaves the link's target unchanged.
  EXPECT_TRUE(CopyFileA(At("src").c_str(), At("linked").c_str(), false));
  EXPECT_EQ("keep", scratch::ReadText(At("victim")));
  errno = 0;
  EXPECT_FALSE(CopyFileA(At("missing").c_str(), At("x").c_str(), false));
  EXPECT_EQ(ENOENT, errno);
  // A folder given as the source is refused.
  EXPECT_FALSE(CopyFileA(folder_.path().c_str(), At("x").c_str(), false));
  // Nothing half-written is left behind.
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(folder_.path(), entries));
  for (const auto& e : entries) {
    if (e.name != "." && e.name != "..") {
      // None of the names this test makes contain a dot, so a dotted entry can only be something
      // the copies left behind.
      EXPECT_EQ(std::string::npos, e.name.find('.')) << e.name;
    }
  }
}

TEST_F(FileSystemTest, PresenceTakesNoWildcards) {
  scratch::WriteText(At("ad.gif"), "x");
  std::filesystem::create_directory(At("gif"));
  EXPECT_TRUE(PathIsPresent(At("ad.gif")));
  EXPECT_TRUE(PathIsPresent(At("gif/")));
  // Wildcard characters are taken literally. No file named *.gif or ad.gi? exists, so both are
  // reported absent.
  EXPECT_FALSE(PathIsPresent(At("*.gif")));
  EXPECT_FALSE(PathIsPresent(At("ad.gi?")));
  ASSERT_EQ(0, symlink(At("nowhere").c_str(), At("dangling").c_str()));
  // A dangling link counts as present, because the check looks at the link itself and not at what
  // it points to.
  EXPECT_TRUE(PathIsPresent(At("dangling")));
}

TEST_F(FileSystemTest, HostProgramPath) {
  std::string real = HostProgramPath();
  ASSERT_FALSE(real.empty());
  EXPECT_EQ('/', real[0]);
  EXPECT_NE(std::string::npos, real.find("test_file_system"));
  // The override replaces the reported path. Setting an empty string clears it, and the real
  // executable path is reported again.
  SetHostProgramPathOverride("/games/duskhollow/game.exe");
  EXPECT_EQ("/games/duskhollow/game.exe", HostProgramPath());
  SetHostProgramPathOverride("");
  EXPECT_EQ(real, HostProgramPath());
  EXPECT_EQ(std::filesystem::current_path().string(), CurrentFolder());
}

class TempFolderTest : public FileSystemTest {
 protected:
  void SetUp() override {
    // Saves whether TMPDIR was set at all, not only its value, so TearDown can either restore it
    // or unset it.
    const char* old = getenv("TMPDIR");
    saved_ = old ? old : "";
    had_ = old != nullptr;
    setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // The private folder's name is qav- followed by the effective user id, placed directly under
  // TMPDIR.
  std::string Mine() { return folder_ / ("qav-" + std::to_string(geteuid())); }
  std::string saved_;
  bool had_ = false;
};

TEST_F(TempFolderTest, MadePrivate) {
  // The returned path ends with a slash, so file names can be appended to it directly.
  EXPECT_EQ(Mine() + "/", PrivateTempFolder());
  struct stat st;
  ASSERT_EQ(0, lstat(Mine().c_str(), &st));
  // No group or other permission bits may be set on the folder that was made.
  EXPECT_EQ(0u, st.st_mode & 077);
  EXPECT_EQ(Mine() + "/", PrivateTempFolder()) << "an existing private folder is used again";
}

TEST_F(TempFolderTest, RefusesAFolderOthersCanReach) {
  ASSERT_EQ(0, mkdir(Mine().c_str(), 0755));
  // chmod follows mkdir because mkdir's mode is reduced by the umask. Mode 0755 lets others reach
  // the folder, which must make PrivateTempFolder return an empty string with EACCES.
  ASSERT_EQ(0, chmod(Mine().c_str(), 0755));
  errno = 0;
  EXPECT_EQ("", PrivateTempFolder());
  EXPECT_EQ(EACCES, errno);
}

TEST_F(TempFolderTest, RefusesALinkInItsPlace) {
  scratch::Folder elsewhere;
  ASSERT_EQ(0, chmod(elsewhere.path().c_str(), 0700));
  // Even a link to a 0700 folder is refused, because a real folder must sit at that path.
  ASSERT_EQ(0, symlink(elsewhere.path().c_str(), Mine().c_str()));
  EXPECT_EQ("", PrivateTempFolder());
}

TEST_F(TempFolderTest, NewFilesAreExclusive) {
  std::string folder = PrivateTempFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(CreateNewFile(folder + "ada0.tmp"));
  errno = 0;
  EXPECT_FALSE(CreateNewFile(folder + "ada0.tmp"));
  EXPECT_EQ(EEXIST, errno);
  scratch::Folder other;
  // A dangling link sits at the new file's name. CreateNewFile must fail instead of creating the
  // link's target.
  ASSERT_EQ(0, symlink((other / "planted").c_str(), (folder + "ada1.tmp").c_str()));
  EXPECT_FALSE(CreateNewFile(folder + "ada1.tmp"));
  EXPECT_FALSE(scratch::Exists(other / "planted"));
  struct stat st;
  ASSERT_EQ(0, stat((folder + "ada0.tmp").c_str(), &st));
  // New files are made with mode 0600.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

}  // namespace
