// Opening an ad's link in the user's browser: the program registered for
// ".html" files under HKEY_CLASSES_ROOT, started with the link as its one
// argument.
#pragma once

// out (260 bytes) receives the browser's program path, empty when none is
// registered in a usable form; true when one was found.
bool FindDefaultBrowser(char* out, int size);
// Nonzero when the browser was started. Only "http://" and "https://" links
// (any case) without quotation marks or control characters are handed on.
// showCommand has no meaning here: the browser shows itself.
int OpenURLInBrowser(const char* url, int showCommand);
