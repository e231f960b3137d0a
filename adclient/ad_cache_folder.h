// Where the ad cache lives: "AdCache" in the host program's folder; or,
// when no file can be made there (a game installed for every user), the
// user's own "$XDG_CACHE_HOME/qav/<program name>/AdCache".
#pragma once
#include <string>

// The folder, without a final '/', named on the debug output. False when
// the host program cannot be found or no file can be made in either folder.
bool ChooseAdCacheFolder(std::string& folder);
