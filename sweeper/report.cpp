#include "sweeper/report.h"

#include <cstdio>
#include <cstring>

namespace cachesweep {

void ReportDeleting(const std::string& name) { std::printf("Deleting File: %s\n", name.c_str()); }

void ReportFolderFailure(const std::string& path, int code) {
  std::printf("Could not remove directory %s:%s(%d)\n", path.c_str(), std::strerror(code), code);
}

void ReportFileFailure(const std::string& path, int code) {
  std::printf("Could not remove file %s:%s(%d)\n", path.c_str(), std::strerror(code), code);
}

// No blank after "remove": that is how the line has always read.
void ReportConfigFailure(const std::string& path, int code) {
  std::printf("Could not remove%s:%s(%d)\n", path.c_str(), std::strerror(code), code);
}

}  // namespace cachesweep
