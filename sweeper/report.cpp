#include "sweeper/report.h"

#include <cstdio>
#include <cstring>

#include "platform/control_bytes.h"

namespace cachesweep {
namespace {

// A name as one line of plain text: a line end in it would print a line of
// its own, other control bytes would drive the terminal. The backslash is
// doubled so that no name can spell out an escape.
std::string Shown(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (platform::IsControlByte(c)) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void ReportDeleting(const std::string& name) { std::printf("Deleting File: %s\n", Shown(name).c_str()); }

void ReportFolderFailure(const std::string& path, int code) {
  std::printf("Could not remove directory %s:%s(%d)\n", Shown(path).c_str(), std::strerror(code), code);
}

void ReportFileFailure(const std::string& path, int code) {
  std::printf("Could not remove file %s:%s(%d)\n", Shown(path).c_str(), std::strerror(code), code);
}

// No blank after "remove": that is how the line has always read.
void ReportConfigFailure(const std::string& path, int code) {
  std::printf("Could not remove%s:%s(%d)\n", Shown(path).c_str(), std::strerror(code), code);
}

}  // namespace cachesweep
