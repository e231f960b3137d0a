// Files and folders with the outcomes the system expects of Windows, on
// POSIX paths. Failures return false (or an empty text) and leave errno
// set to the reason.
#pragma once
#include <string>
#include <vector>

namespace platform {

struct FolderEntry {
  std::string name;
  bool isFolder = false;  // a symbolic link is never a folder
};

// The folder's entries in the order the system gives them, "." and ".."
// included. Symbolic links are not followed, neither the folder itself nor
// its entries: a link is listed as a file.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// Deletes a file, or a symbolic link (never what it points to). A file
// without its owner's write bit stands for a read-only file: it stays, EACCES.
bool DeleteFileA(const char* path);
// An empty folder only (ENOTEMPTY otherwise).
bool RemoveDirectoryA(const char* path);

// The same, relative to the folder open at folderFd (AT_FDCWD for the
// current one), so that a walk stays in the folders it opened whatever is
// renamed or linked on the path to them meanwhile.
// A folder below folderFd for listing, never a symbolic link (ELOOP);
// the descriptor, or -1 with errno.
int OpenFolderAt(int folderFd, const char* name);
// The entries of the folder open at folderFd, as ListFolder; the
// descriptor stays the caller's.
bool ListOpenFolder(int folderFd, std::vector<FolderEntry>& entries);
bool DeleteFileAt(int folderFd, const char* name);
bool RemoveDirectoryAt(int folderFd, const char* name);
// One level; EEXIST when something is there.
bool CreateDirectoryA(const char* path);
// Moves a file or folder; never replaces the target (EEXIST).
bool MoveFileA(const char* from, const char* to);
// Copies a file's bytes and mode. With failIfExists an existing target
// stays (EEXIST); otherwise it is replaced whole, unless it is read-only
// (EACCES). The target appears complete or not at all.
bool CopyFileA(const char* from, const char* to, bool failIfExists);

// True when a file, folder or link is at path. No wildcards; one trailing
// '/' is ignored.
bool PathIsPresent(const std::string& path);

// The running program's full path; empty when it cannot be read.
std::string HostProgramPath();
// Tests: the path HostProgramPath reports (empty restores the real one).
void SetHostProgramPathOverride(const std::string& path);

std::string CurrentFolder();

// "<TMPDIR or /tmp>/qav-<uid>/", made on first use with mode 0700. Empty
// (EACCES) when what is there is not a folder of this user's closed to
// everyone else, so another user cannot plant files in it.
std::string PrivateTempFolder();
// A per-user base folder: $<variable> when it holds an absolute path, else
// "<home>/<underHome>", home being $HOME or, without an absolute one, the
// user's entry in the password file. No trailing '/'.
std::string UserBaseFolder(const char* variable, const char* underHome);

// Makes path as a new empty file (mode 0600). False with EEXIST when
// anything is there already, a symbolic link included.
bool CreateNewFile(const std::string& path);

}  // namespace platform
