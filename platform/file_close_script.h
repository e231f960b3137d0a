// Test seam: fails the next close of a file written for a name, as a
// network file system fails a close whose write-back did not reach the
// server. The file is closed all the same; only the outcome is scripted.
#pragma once
#include <string>

namespace platform {

void ScriptCloseFailure(const std::string& name);

// Used by the writers that check their close: true once for a name whose
// close was scripted to fail.
bool TakeCloseFailure(const std::string& name);

}  // namespace platform
