// Replacing a kept file whole: the bytes go to a temporary file beside it,
// created exclusively under a fresh name, which is then renamed over the
// file. A failed write leaves the old file whole, nothing is ever written
// through a link, and the new file is its owner's only (0600) whatever the
// old one allowed.
#pragma once
#include <string>

#include "kit/status.h"

namespace QAVAPI {

// QS_Success; QS_FailedToOpenFile when anything but a regular file (a
// symbolic link, a folder, a pipe) is at path, or when the temporary file
// cannot be made or renamed; QS_FailedToWriteToFile when the bytes cannot
// be written.
KitStatus ReplaceFileWith(const std::string& path, const std::string& bytes);

}  // namespace QAVAPI
