// qavreg: the registry store from the command line, for installers, scripts
// and tests. The store is the one the libraries use (QAV_REGISTRY).
//
//   qavreg get KEY NAME                  prints the value
//   qavreg set KEY NAME TEXT             a string (REG_SZ)
//   qavreg set KEY NAME --dword NUMBER   a REG_DWORD
//   qavreg set KEY NAME --hex[=TYPE] BYTES   raw bytes "01,ff,..." of any type
//   qavreg delete KEY [NAME]             a key without subkeys, or a value
//   qavreg list KEY                      subkeys ("name\") then values
//
// KEY begins with HKEY_LOCAL_MACHINE (HKLM) or HKEY_CLASSES_ROOT (HKCR);
// NAME "" is the key's default value. Exit status: 0 done (--help too),
// 1 not found, 2 usage, 3 any other failure.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_text.h"
#include "platform/registry_tree.h"

using namespace platform;

namespace {

// The usage goes to standard output when asked for, with status 0, and to
// standard error after a wrong command line, with status 2.
int Usage(FILE* out = stderr) {
  // The text is the same for both streams; only the exit status differs.
  std::fputs(
      "usage: qavreg get KEY NAME\n"
      "       qavreg set KEY NAME TEXT | --dword NUMBER | --hex[=TYPE] BYTES\n"
      "       qavreg delete KEY [NAME]\n"
      "       qavreg list KEY\n"
      "       qavreg --help\n"
      "\n"
      "KEY is HKEY_LOCAL_MACHINE (HKLM) or HKEY_CLASSES_ROOT (HKCR), then the\n"
      "subkeys, each after a backslash: 'HKLM\\Software\\Velmora\\Duskhollow'.\n"
      "NAME \"\" is the key's default value. A DWORD is decimal or 0x-hexadecimal;\n"
      "BYTES are hexadecimal pairs separated by commas (01,ff); TYPE is a number.\n"
      "\n"
      "The store is the file QAV_REGISTRY names, by default\n"
      "$XDG_CONFIG_HOME/qav/registry.reg (~/.config/qav/registry.reg); here:\n",
      out);
  // The store path is shown as RegistryStorePath gives it now, so environment settings are
  // reflected.
  std::fprintf(out, "  %s\n\nExit status: 0 done, 1 not found, 2 usage, 3 any other failure.\n",
               RegistryStorePath().c_str());
  return out == stderr ? 2 : 0;
}

// Unlisted statuses are all shown as "failed", with the number following in Fail's message.
const char* Describe(LONG status) {
  switch (status) {
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_PARAMETER: return "invalid name";
    case ERROR_BADDB: return "the store file is damaged";
    case ERROR_REGISTRY_QUOTA_LIMIT: return "the store would grow past its limit";
    case ERROR_KEY_DELETED: return "the key was deleted";
    default: return "failed";
  }
}

// reason, when given, says why after the status's own text.
int Fail(const std::string& what, LONG status, const char* reason = nullptr) {
  // The status number always follows in parentheses, e.g. "qavreg: HKLM\X: not found (2)" when
  // ERROR_FILE_NOT_FOUND is 2.
  std::fprintf(stderr, "qavreg: %s: %s%s%s (%d)\n", what.c_str(), Describe(status), reason ? ", " : "",
               reason ? reason : "", static_cast<int>(status));
  // A damaged store adds a second line with the store's own account of the problem.
  if (status == ERROR_BADDB) std::fprintf(stderr, "qavreg: %s\n", RegistryStoreProblem().c_str());
  // Not found exits 1 and every other failure exits 3, matching the usage text.
  return status == ERROR_FILE_NOT_FOUND ? 1 : 3;
}

bool SplitKey(const std::string& key, HKEY& root, std::string& path) {
  // "HKLM\Software\X" gives root HKLM and path "Software\X"; a bare "HKCR" gives an empty path,
  // the root key itself.
  size_t slash = key.find('\\');
  std::string head = key.substr(0, slash);
  path = slash == std::string::npos ? "" : key.substr(slash + 1);
  if (RegistryNamesEqual(head, "HKEY_LOCAL_MACHINE") || RegistryNamesEqual(head, "HKLM")) {
    root = HKEY_LOCAL_MACHINE;
  } else if (RegistryNamesEqual(head, "HKEY_CLASSES_ROOT") || RegistryNamesEqual(head, "HKCR")) {
    root = HKEY_CLASSES_ROOT;
  } else {
    return false;
  }
  return true;
}

bool ParseBytes(const std::string& text, std::string& out) {
  out.clear();
  size_t start = 0;
  // "01,ff" gives two bytes and an empty text none; a trailing comma ends the list, while an empty
  // pair such as ",01" or "01,,02" fails.
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    std::string byte = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char* end = nullptr;
    unsigned long value = std::strtoul(byte.c_str(), &end, 16);
    if (byte.empty() || byte.size() > 2 || *end != '\0') return false;
    out.push_back(static_cast<char>(value));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool ParseData(const std::vector<std::string>& args, DWORD& type, std::string& data) {
  if (args.size() == 1) {
    type = REG_SZ;
    // A REG_SZ is stored with its terminating NUL, as in the Windows registry.
    data = args[0] + '\0';
    return true;
  }
  if (args.size() != 2) return false;
  char* end = nullptr;
  if (args[0] == "--dword") {
    // Decimal, or hexadecimal after "0x"; never octal.
    bool hex = args[1].size() > 2 && args[1][0] == '0' && (args[1][1] | 0x20) == 'x';
    errno = 0;
    unsigned long long value = std::strtoull(args[1].c_str(), &end, hex ? 16 : 10);
    // strtoull accepts a leading minus and negates the result, so "-1" would come back as a huge
    // value; the sign is refused explicitly.
    if (args[1].empty() || *end != '\0' || errno != 0 || value > 0xFFFFFFFFull || args[1][0] == '-') return false;
    type = REG_DWORD;
    data.clear();
    // Stored little-endian: 258 gives the bytes 02 01 00 00.
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return true;
  }
  // Both "--hex" and "--hex=TYPE" pass here; "--hexa" fails next, since its sixth character is not
  // "=".
  if (args[0].compare(0, 5, "--hex") != 0) return false;
  type = REG_BINARY;
  if (args[0].size() > 5) {
    if (args[0][5] != '=') return false;
    // Base 0 takes decimal, 0x-hexadecimal or leading-zero octal; "--hex=" with nothing after it
    // is refused.
    unsigned long value = std::strtoul(args[0].c_str() + 6, &end, 0);
    if (args[0].size() == 6 || *end != '\0' || value > 0xFFFFFFFFul) return false;
    type = static_cast<DWORD>(value);
  }
  return ParseBytes(args[1], data);
}

// The value as a store line would show it, or plain text and numbers.
std::string Show(DWORD type, const std::string& data) {
  // Shows text up to the first NUL, or the whole data when there is none.
  if (type == REG_SZ) {
    size_t zero = data.find('\0');
    return data.substr(0, zero);
  }
  if (type == REG_DWORD && data.size() == 4) {
    uint32_t value = 0;
    // Bytes are read back little-endian, the order Set writes them in.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[i]);
    return std::to_string(value);
  }
  std::string line = FormatRegistryValue(RegistryValue{"", type, data});
  return line.substr(2);  // after "@="
}

int Get(HKEY root, const std::string& path, const std::string& what, const std::string& name) {
  HKEY key = nullptr;
  // A missing key exits 1 through Fail.
  LONG status = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return Fail(what, status);
  DWORD type = 0;
  DWORD size = 0;
  std::string data;
  // The first query, with size 0, learns the needed size through ERROR_MORE_DATA. The loop retries
  // at that size, and again if the value grew in between.
  do {
    data.resize(size);
    status = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  } while (status == ERROR_MORE_DATA);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return Fail(what + " " + name, status);
  // The data is trimmed to the size actually returned.
  data.resize(size);
  std::printf("%s\n", Show(type, data).c_str());
  return 0;
}

int Set(HKEY root, const std::string& path, const std::string& what, const std::string& name,
        const std::vector<std::string>& rest) {
  DWORD type = 0;
  std::string data;
  // Malformed data is a usage error, exit 2, before the store is touched.
  if (!ParseData(rest, type, data)) return Usage();
  HKEY key = nullptr;
  // Creates any missing keys along the path, so set works on a fresh store.
  LONG status = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                &key, nullptr);
  if (status != ERROR_SUCCESS) return Fail(what, status);
  status = RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 0 : Fail(what + " " + name, status);
}

bool HasSubkeys(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char name[256];
  DWORD size = sizeof name;
  LONG status = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
  // ERROR_MORE_DATA means a subkey exists whose name did not fit, which still counts.
  bool has = status == ERROR_SUCCESS || status == ERROR_MORE_DATA;
  RegCloseKey(key);
  return has;
}

int Delete(HKEY root, const std::string& path, const std::string& what, const std::vector<std::string>& rest) {
  if (rest.empty()) {
    LONG status = RegDeleteKeyA(root, path.c_str());
    if (status == ERROR_SUCCESS) return 0;
    // The store refuses a key with subkeys as access denied, as it does a
    // root key or a store it cannot write; only the first gets the reason.
    bool subkeys = status == ERROR_ACCESS_DENIED && !path.empty() && HasSubkeys(root, path);
    return Fail(what, status, subkeys ? "the key has subkeys" : nullptr);
  }
  // Deleting takes at most one value name; more is a usage error.
  if (rest.size() != 1) return Usage();
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (status != ERROR_SUCCESS) return Fail(what, status);
  status = RegDeleteValueA(key, rest[0].c_str());
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 0 : Fail(what + " " + rest[0], status);
}

int List(HKEY root, const std::string& path, const std::string& what) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return Fail(what, status);
  char name[256];
  // Subkeys print until the first non-success status; only ERROR_NO_MORE_ITEMS lets the value loop
  // run.
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    status = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) break;
    std::printf("%s\\\n", name);
  }
  // The loop runs only while status is ERROR_NO_MORE_ITEMS, reset after each printed value. The
  // end of the values leaves that status too, so the listing then exits 0.
  for (DWORD i = 0; status == ERROR_NO_MORE_ITEMS; ++i) {
    // The buffer of 16384 bytes is enough for the longest value name the Windows registry allows.
    std::string valueName(16384, '\0');
    DWORD nameSize = static_cast<DWORD>(valueName.size());
    DWORD type = 0;
    DWORD size = 0;
    // The first call, without a data buffer, reports only the type and size.
    status = RegEnumValueA(key, i, valueName.data(), &nameSize, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) break;
    std::string data(size, '\0');
    // The first call overwrote nameSize, so it is restored to the buffer size before the second.
    nameSize = static_cast<DWORD>(valueName.size());
    status = RegEnumValueA(key, i, valueName.data(), &nameSize, nullptr, &type,
                           reinterpret_cast<BYTE*>(data.data()), &size);
    if (status != ERROR_SUCCESS) break;
    valueName.resize(nameSize);
    data.resize(size);
    std::printf("%s\n", FormatRegistryValue(RegistryValue{valueName, type, data}).c_str());
    status = ERROR_NO_MORE_ITEMS;
  }
  RegCloseKey(key);
  // Any other status, from either loop, is reported as a failure of the whole listing.
  return status == ERROR_NO_MORE_ITEMS ? 0 : Fail(what, status);
}

}  // namespace

int main(int argc, char** argv) {
  // Help is recognised only as the sole argument.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) return Usage(stdout);
  if (argc < 3) return Usage();
  std::string command = argv[1];
  std::string what = argv[2];
  // The arguments after KEY, whose meaning depends on the command.
  std::vector<std::string> rest(argv + 3, argv + argc);
  HKEY root = nullptr;
  std::string path;
  // A KEY without a known root is a usage error, exit 2.
  if (!SplitKey(what, root, path)) return Usage();
  if (command == "get" && rest.size() == 1) return Get(root, path, what, rest[0]);
  // Set needs a name and at least one data argument; ParseData checks the rest.
  if (command == "set" && rest.size() >= 2) {
    std::string name = rest[0];
    rest.erase(rest.begin());
    return Set(root, path, what, name, rest);
  }
  // Delete takes any number of further arguments here and checks their count itself.
  if (command == "delete") return Delete(root, path, what, rest);
  if (command == "list" && rest.empty()) return List(root, path, what);
  // An unknown command, or a wrong argument count, is a usage error.
  return Usage();
}
