// Emptying folders of the install folder.
#pragma once
#include <string>

namespace cachesweep {

// Deletes everything in base + relative, printing each file's name, except
// folders named exactly "duskhollow" (at any depth), which stay whole.
// Symbolic links are deleted as files; what they point to is never touched.
// A folder that cannot be listed is left alone.
void ClearFolder(const std::string& base, const std::string& relative);

// Removes an empty folder; prints the directory message when it cannot.
void RemoveFolder(const std::string& path);

// True when a folder on the way from base to base + relative is a symbolic
// link: what lies behind it is outside the install folder.
bool PassesThroughLink(const std::string& base, const std::string& relative);

}  // namespace cachesweep
