// Where the ad cache lives: "AdCache" in the host program's folder; or,
// when that cannot be written (a game installed for every user), the
// user's own "$XDG_CACHE_HOME/qav/<program name>/AdCache".
#pragma once
#include <string>

// The folder, without a final '/', named on the debug output. False when
// the host program cannot be found or the user's folder cannot be made.
bool ChooseAdCacheFolder(std::string& folder);
