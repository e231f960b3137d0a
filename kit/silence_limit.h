// How long a download or a request awaiting its reply may hear nothing from
// its server before it fails with QS_TimedOut.
#pragma once
#include <cstdint>

namespace QAVAPI {

constexpr uint32_t kSilenceLimitMs = 60000;

// kSilenceLimitMs, or less through "QAV_SILENCE_LIMIT_MS" (milliseconds);
// the setting never lifts it.
uint32_t SilenceLimit();

}  // namespace QAVAPI
