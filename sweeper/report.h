// Cachesweep's output lines, all on standard output. code is the errno of
// the failed call; its text is the C library's message for it. Names and
// paths are shown with their control bytes and backslashes escaped.
#pragma once
#include <string>

namespace cachesweep {

void ReportDeleting(const std::string& name);
void ReportFolderFailure(const std::string& path, int code);
void ReportFileFailure(const std::string& path, int code);
void ReportConfigFailure(const std::string& path, int code);

}  // namespace cachesweep
