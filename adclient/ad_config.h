// The ad client's settings, looked up by name in four places in turn: the
// remote settings downloaded from the default ad server, section
// "AdDisplay" of "Bannerkit.cfg" in the host program's folder, the registry
// key "SOFTWARE\QAV\Bannerkit" under HKEY_LOCAL_MACHINE, and the caller's
// default. All calls are thread-safe.
#pragma once
#include <cstddef>
#include <map>
#include <string>

struct AdConfigKeys {
  static constexpr const char* kLocalFile = "Bannerkit.cfg";
  static constexpr const char* kRemoteFile = "BannerkitRem.cfg";
  static constexpr const char* kSection = "AdDisplay";
  static constexpr const char* kRegistryKey = "SOFTWARE\\QAV\\Bannerkit";
  static constexpr const char* kAdRotation = "AdRotation";
  static constexpr const char* kAdProvider = "AdProvider";
  static constexpr const char* kAllowSceneSkipping = "AllowSceneSkipping";
  static constexpr const char* kAdServer = "AdServer";
  static constexpr const char* kAdServerPort = "AdServerPort";
  static constexpr const char* kAdTag = "AdTag";
  static constexpr const char* kMaxFilesInCache = "MaxFilesInCache";
  static constexpr const char* kFileExistenceLifespan = "FileExistenceLifespan";
  static constexpr const char* kFileUsageLifespan = "FileUsageLifespan";
  static constexpr const char* kEmpty = "";
};

// Finds the local file and opens (creating it when missing) the registry key.
void AdConfigOpen();
void AdConfigClose();
// Adds the key=value lines of a downloaded file of at most maxBytes; a key
// already known keeps its first value. False when it cannot be read.
bool AdConfigLoadRemote(const std::string& file, size_t maxBytes);

void AdConfigGetString(const std::string& key, const std::string& defaultValue, std::string& out);
void AdConfigGetInt(const std::string& key, int defaultValue, int& out);
void AdConfigGetBool(const std::string& key, bool defaultValue, bool& out);

// What makes a limit tighter.
enum class AdLimitKind {
  kZeroIsNone,       // a positive value, the smaller the tighter; 0 is no limit
  kZeroIsNoneLow16,  // as kZeroIsNone on the low 16 bits alone
  kUnsigned,         // the value as unsigned, the smaller the tighter
};
// A limit: the game's own value (the local file, the registry, then the
// default, 0 meaning what it means there), which the remote settings may
// tighten but never lift nor switch off.
void AdConfigGetLimit(const std::string& key, int defaultValue, AdLimitKind kind, int& out);

// The key=value lines of text added to settings, first occurrence winning;
// a line's key and value end at its line end.
void AdConfigParseRemote(const std::string& text, std::map<std::string, std::string>& settings);
// A decimal number read as the C library's strtoul does on a 32-bit system:
// leading blanks and a sign, digits up to the first other character, values
// beyond 32 bits held at 4294967295.
int AdConfigToInt(const std::string& text);
