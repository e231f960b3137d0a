/*
 * Reads the silence limit from its setting, never above kSilenceLimitMs.
 */
#include "kit/silence_limit.h"

#include "kit/limit_setting.h"

namespace QAVAPI {

uint32_t SilenceLimit() { return LimitSetting("QAV_SILENCE_LIMIT_MS", kSilenceLimitMs, kSilenceLimitMs); }

}  // namespace QAVAPI
