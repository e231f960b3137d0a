/*
 * Opens an ad link in the browser registered for ".html": the file type's class name is read from
 * HKEY_CLASSES_ROOT, then that class's open command, and the program path is cut from the command.
 * The link must be an http or https link with no quotes or control bytes, and is then handed to
 * the program as its one argument in a detached process.
 */
#include "adclient/browser_launch.h"

#include <cstring>
#include <string>

#include "adclient/text_util.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/registry.h"

using namespace platform;

namespace {

// Both the registry buffer and the caller's output buffer hold this many bytes.
constexpr size_t kPathSize = 260;
// The command line held a blank, two quotation marks and a terminator.
constexpr size_t kMaxLink = 4096 - 4;

// The default value of parent\subKey when it is a text that fits 260 bytes.
bool ReadDefaultText(const std::string& subKey, std::string& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char buffer[kPathSize];
  DWORD size = sizeof buffer;
  DWORD type = REG_NONE;
  // A value longer than the buffer makes the query fail with ERROR_MORE_DATA, so it is refused.
  LONG status = RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  // The stored text may or may not end in a zero; e.g. "htmlfile" stored with its zero gives size
  // 9 and out "htmlfile".
  const void* zero = std::memchr(buffer, '\0', size);
  out.assign(buffer, zero ? static_cast<size_t>(static_cast<const char*>(zero) - buffer) : size);
  return true;
}

bool IsWebLink(const std::string& url) {
  std::string lower = ToLower(url.substr(0, 8));
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) return false;
  if (url.size() > kMaxLink) return false;
  for (unsigned char c : url) {
    // Control bytes, DEL and quotes are refused so the link cannot leave its single argument.
    if (c < 32 || c == 127 || c == '"') return false;
  }
  return true;
}

}  // namespace

bool FindDefaultBrowser(char* out, int /*size*/) {
  out[0] = '\0';
  std::string className, command;
  if (!ReadDefaultText(".html", className) || className.empty()) return false;
  if (!ReadDefaultText(className + "\\shell\\open\\command", command)) return false;
  std::string program;
  // Quoted form: e.g. "\"C:\\B\\b.exe\" -url \"%1\"" gives C:\B\b.exe; with no closing quote the
  // rest of the text is taken.
  if (!command.empty() && command[0] == '"') {
    size_t close = command.find('"', 1);
    program = command.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    // The program must be there, as a short path of it could only be made then.
    if (!PathIsPresent(program)) return false;
  } else {
    // Unquoted form: the program runs to the first blank, else to the first quote; a command with
    // neither is refused.
    size_t end = command.find(' ');
    if (end == std::string::npos) end = command.find('"');
    if (end == std::string::npos) return false;
    program = command.substr(0, end);
  }
  // Below 260 so the path and its terminating zero fit out.
  if (program.empty() || program.size() >= kPathSize) return false;
  std::memcpy(out, program.c_str(), program.size() + 1);
  return true;
}

int OpenURLInBrowser(const char* url, int /*showCommand*/) {
  char browser[kPathSize];
  // The browser is looked up before the link is checked; either failure returns 0.
  if (!FindDefaultBrowser(browser, sizeof browser)) return 0;
  if (url == nullptr || !IsWebLink(url)) return 0;
  return LaunchDetached(browser, {url}) ? 1 : 0;
}
