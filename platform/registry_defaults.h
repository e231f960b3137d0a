// The keys the registry answers when the store holds none of its own: the
// platform's default association for ".html" documents, class "htmlfile",
// opened with `xdg-open "%1"` (the desktop's own choice of browser). A key
// of the same path in the store wins, so a user names another browser by
// setting HKEY_CLASSES_ROOT\htmlfile\shell\open\command, or ".html" itself.
// The built-in keys are read-only.
#pragma once

#include "platform/registry_tree.h"

namespace platform {

inline constexpr char kDefaultHtmlClass[] = "htmlfile";
inline constexpr char kDefaultHtmlCommand[] = "xdg-open \"%1\"";

// Never changed once made; safe to read from any thread.
RegistryTree& RegistryDefaults();

}  // namespace platform
