#include "adclient/ad_config.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>

#include "adclient/path_util.h"
#include "adclient/registry_key.h"
#include "adclient/text_util.h"
#include "platform/profile.h"
#include "platform/regular_file.h"

namespace {

constexpr const char* kMissingText = "QAV_ERROR";
constexpr int kMissingInt = -99999;

// One lock for the remote settings, the local file path and the registry
// key: the game's thread and the manager thread look settings up while the
// game's thread may open or close the key.
struct AdConfigState {
  std::mutex lock;
  std::map<std::string, std::string> remote;
  std::string localFile = AdConfigKeys::kLocalFile;
  RegistryKey key;
};

AdConfigState& State() {
  // Made by the first start of the ad client and ended with the library,
  // which a game may unload while the process goes on.
  static AdConfigState state;
  return state;
}

// The text of key from the remote settings, then the local file; false when
// neither has it.
bool FindText(AdConfigState& state, const std::string& key, std::string& out) {
  auto remote = state.remote.find(key);
  if (remote != state.remote.end()) {
    out = remote->second;
    return true;
  }
  char buffer[256];
  platform::GetPrivateProfileStringA(AdConfigKeys::kSection, key.c_str(), kMissingText, buffer, sizeof buffer,
                                     state.localFile.c_str());
  if (std::string(buffer) != kMissingText) {
    out = buffer;
    return true;
  }
  return state.key.GetString(key, out) == 0;
}

bool FindRemoteInt(AdConfigState& state, const std::string& key, int& out) {
  auto remote = state.remote.find(key);
  if (remote == state.remote.end()) return false;
  out = AdConfigToInt(remote->second);
  return true;
}

// The number from the local file, then the registry, then defaultValue.
int LocalInt(AdConfigState& state, const std::string& key, int defaultValue) {
  int local = platform::GetPrivateProfileIntA(AdConfigKeys::kSection, key.c_str(), kMissingInt,
                                              state.localFile.c_str());
  if (local != kMissingInt) return local;
  return state.key.GetDWORD(key, local) == 0 ? local : defaultValue;
}

bool Tightens(AdLimitKind kind, int value, int limit) {
  switch (kind) {
    case AdLimitKind::kUnsigned:
      return static_cast<uint32_t>(value) < static_cast<uint32_t>(limit);
    case AdLimitKind::kZeroIsNoneLow16:
      return Tightens(AdLimitKind::kZeroIsNone, value & 0xFFFF, limit & 0xFFFF);
    case AdLimitKind::kZeroIsNone:
      // A negative limit is already tighter than any positive one.
      return value > 0 && (limit == 0 || value < limit);
  }
  return false;
}

}  // namespace

void AdConfigOpen() {
  AdConfigState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  std::string folder;
  state.localFile = GetHostProgramFolder(folder) ? folder + AdConfigKeys::kLocalFile : AdConfigKeys::kLocalFile;
  state.key.Open(AdConfigKeys::kRegistryKey, platform::HKEY_LOCAL_MACHINE, true, true);
}

void AdConfigClose() {
  AdConfigState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.key.Close();
}

bool AdConfigLoadRemote(const std::string& file, size_t maxBytes) {
  std::string text;
  if (!platform::ReadRegularFile(file, maxBytes, text)) return false;
  AdConfigState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  AdConfigParseRemote(text, state.remote);
  return true;
}

void AdConfigParseRemote(const std::string& text, std::map<std::string, std::string>& settings) {
  size_t start = 0;
  while (start < text.size()) {
    size_t lineFeed = text.find('\n', start);
    size_t lineEnd = lineFeed == std::string::npos ? text.size() : lineFeed;
    // Only this line is searched: a search on to the next '=' of the file
    // would make the parse quadratic.
    size_t equals = static_cast<size_t>(std::find(text.begin() + start, text.begin() + lineEnd, '=') - text.begin());
    if (equals < lineEnd) {
      std::string key = text.substr(start, equals - start);
      std::string value = lineFeed == std::string::npos ? text.substr(equals + 1)
                                                         : LineValue(text, equals + 1, lineFeed);
      settings.emplace(std::move(key), std::move(value));
    }
    if (lineFeed == std::string::npos) break;
    start = lineFeed + 1;
  }
}

int AdConfigToInt(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  uint64_t value = 0;
  bool clamped = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    if (value > UINT32_MAX) {
      clamped = true;
      break;
    }
  }
  uint32_t result = clamped ? UINT32_MAX : static_cast<uint32_t>(value);
  if (negative && !clamped) result = 0u - result;
  return static_cast<int>(result);
}

void AdConfigGetString(const std::string& key, const std::string& defaultValue, std::string& out) {
  AdConfigState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!FindText(state, key, out)) out = defaultValue;
}

void AdConfigGetInt(const std::string& key, int defaultValue, int& out) {
  AdConfigState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!FindRemoteInt(state, key, out)) out = LocalInt(state, key, defaultValue);
}

void AdConfigGetLimit(const std::string& key, int defaultValue, AdLimitKind kind, int& out) {
  AdConfigState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  out = LocalInt(state, key, defaultValue);
  int remote = 0;
  if (FindRemoteInt(state, key, remote) && Tightens(kind, remote, out)) out = remote;
}

void AdConfigGetBool(const std::string& key, bool defaultValue, bool& out) {
  AdConfigState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  std::string text;
  if (!FindText(state, key, text)) {
    out = defaultValue;
    return;
  }
  text = ToLower(text);
  out = text == "1" || text == "true" || text == "yes";
}
