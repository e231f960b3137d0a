// The process-wide verifier key that proves a public-key block comes from
// the service's own auth servers. It starts as the built-in key, or the
// key in the file that the setting QAV_VERIFIER_KEY names, and may be
// replaced once per process by the file "_qavkver.pub".
#pragma once
#include <string>

#include "kit/auth/elgamal.h"
#include "kit/lock.h"

namespace QAVAPI {

constexpr const char* kVerifierKeyFileName = "_qavkver.pub";

ElGamal& VerifierKey();
CriticalSection& VerifierKeyLock();
// Whether LoadVerifierKeyFile ran in this process; read under the lock.
bool VerifierFileTried();

// Marks the file tried, then imports it when it can be opened. A file that
// holds no valid key leaves no verifier key at all.
bool LoadVerifierKeyFile(const std::string& path);
// What the login identity does at construction: under the lock, load the
// file the first time only.
void LoadVerifierKeyFileOnce(const std::string& path = kVerifierKeyFileName);

// Tests: back to the start-up key, file not yet tried.
void ResetVerifierKeyForTest();

}  // namespace QAVAPI
