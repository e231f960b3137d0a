// Emptying folders of the install folder. Everything below the folder a
// walk starts from is reached through the folders it opened, never by path
// again: a folder renamed or replaced by a symbolic link meanwhile cannot
// lead it outside.
#pragma once
#include <string>

namespace cachesweep {

// Deletes everything in the folder at path (followed as given, like the
// install folder it is), printing each file's name, except folders named
// exactly "duskhollow" (at any depth), which stay whole. Symbolic links are
// deleted as files; what they point to is never touched. A folder that
// cannot be listed is left alone.
void ClearFolder(const std::string& path);

// Clears base + relative as ClearFolder does, then removes it. relative
// names folders below base separated by '/'; when one of them is a symbolic
// link (what lies behind it is outside the install folder) nothing is
// cleared and the folder is reported as not removed (ENOTDIR).
void ClearAndRemoveFolder(const std::string& base, const std::string& relative);

// Removes an empty folder; prints the directory message when it cannot.
void RemoveFolder(const std::string& path);

}  // namespace cachesweep
