#include "kit/auth/verifier_key.h"

#include <optional>

#include "kit/auth/verifier_key_builtin.h"
#include "platform/debug_output.h"
#include "platform/regular_file.h"
#include "platform/settings.h"

namespace QAVAPI {
namespace {

// Far more than any public key's DER form.
constexpr size_t kKeyFileMaxBytes = 64 * 1024;

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::string bytes;
  if (!platform::ReadRegularFile(path, kKeyFileMaxBytes, bytes)) return std::nullopt;
  return bytes;
}

// The built-in key, unless the deployment names another in its settings;
// a named file that does not hold a key leaves none (logins then fail
// rather than trust the wrong key).
void ImportStartupKey(ElGamal& key) {
  auto path = platform::GetSetting("QAV_VERIFIER_KEY");
  if (!path) {
    key.SetPublicKey(kBuiltinVerifierKey, static_cast<int>(sizeof(kBuiltinVerifierKey)));
    return;
  }
  auto bytes = ReadWholeFile(*path);
  if (bytes && key.SetPublicKey(bytes->data(), static_cast<int>(bytes->size()))) return;
  key.SetPublicKey(nullptr, 0);
  platform::OutputDebugStringA("QAV_VERIFIER_KEY does not name a readable public key; no verifier key\n");
}

struct VerifierState {
  VerifierState() { ImportStartupKey(key); }
  CriticalSection lock;
  ElGamal key;
  bool fileTried = false;
};

VerifierState& State() {
  static VerifierState state;
  return state;
}

}  // namespace

ElGamal& VerifierKey() { return State().key; }

CriticalSection& VerifierKeyLock() { return State().lock; }

bool VerifierFileTried() {
  ScopedLock guard(State().lock);
  return State().fileTried;
}

bool LoadVerifierKeyFile(const std::string& path) {
  VerifierState& state = State();
  {
    ScopedLock guard(state.lock);
    state.fileTried = true;
  }
  auto bytes = ReadWholeFile(path);
  if (!bytes) return false;
  ScopedLock guard(state.lock);
  return state.key.SetPublicKey(bytes->data(), static_cast<int>(bytes->size()));
}

void LoadVerifierKeyFileOnce(const std::string& path) {
  VerifierState& state = State();
  ScopedLock guard(state.lock);
  if (!state.fileTried) LoadVerifierKeyFile(path);
}

void ResetVerifierKeyForTest() {
  VerifierState& state = State();
  ScopedLock guard(state.lock);
  ImportStartupKey(state.key);
  state.fileTried = false;
}

}  // namespace QAVAPI
