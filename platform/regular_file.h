// Opening the files the system keeps: never blocking on a pipe or device at
// their path, only ever a regular file, and, for writing, never through a
// symbolic link. Failures return -1 (or false) with errno set: EISDIR for a
// folder, EACCES for anything else that is not a regular file, ELOOP for a
// link in place of a file to be written.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A regular file for reading (links are followed). The descriptor blocks
// as usual once the file is known to be regular.
int OpenRegularFileForRead(const std::string& path);
// The regular file name in the folder open at folder, never through a link
// at name (ELOOP).
int OpenRegularFileForReadAt(int folder, const std::string& name);

// A regular file for writing: O_WRONLY or O_RDWR plus any of O_CREAT,
// O_EXCL, O_TRUNC, O_APPEND in flags. A symbolic link at path is refused.
int OpenRegularFileForWrite(const std::string& path, int flags, mode_t mode = 0600);

// Reads the whole file open at fd (one of the openings above) into out, at
// most maxBytes of it (EFBIG when it is longer), and closes fd.
bool ReadOpenRegularFile(int fd, size_t maxBytes, std::string& out);
// Reads a whole regular file of at most maxBytes into out; false (EFBIG)
// when it is longer.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out);
// The same for the file OpenRegularFileForReadAt opens.
bool ReadRegularFileAt(int folder, const std::string& name, size_t maxBytes, std::string& out);

// Writes all of data at offset at; false with errno on a short write.
bool WriteWholeAt(int fd, std::string_view data, off_t at);

// Copies the first count bytes of the file open at from to where the file
// open at to stands, leaving to just past them. Returns how many were
// copied, fewer when from is shorter; -1 with errno on failure.
off_t CopyFileStart(int from, int to, off_t count);

// The same file, unchanged: the same device and inode, size and time of
// last change.
bool SameFileState(const struct stat& a, const struct stat& b);

// The mkostemp template of a temporary file beside path: hidden, marked
// ".qavtmp-", then six random letters or digits (".name.qavtmp-XXXXXX").
std::string TemporaryTemplateBeside(const std::string& path);

// Writes data to a new file made exclusively beside path, with the
// permission bits of mode (set-id and sticky bits are never given), and
// renames it over path: a reader sees the old file or the new one whole,
// and a link at path is replaced, never followed. With durable the file and
// then its folder are synced first. Returns the new file's descriptor, open
// for reading and writing, with written filled in; -1 with errno, nothing
// left behind, on failure.
int ReplaceFileWhole(const std::string& path, const std::string& data, mode_t mode, bool durable,
                     struct stat& written);

// Removes the temporary files that writers of paths left beside them when
// their process died before the rename: regular files of this user named
// exactly as TemporaryTemplateBeside names them, and nothing else, never
// through a link. With a minimum age (seconds) only those not written for
// that long go, a time in the future counting as new: a writer that runs
// for less than that never loses its file. Without one, only for a caller
// that keeps every other writer of paths out meanwhile. One walk a folder,
// of all its names, or of only the first mostNames it lists: those past
// them stay, whatever they are.
void RemoveStaleReplacements(const std::vector<std::string>& paths, time_t minimumAge = 0, size_t mostNames = 0);

}  // namespace platform
