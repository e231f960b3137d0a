/*
 * Each deadline reads the limit once at construction; left() then counts down from its start tick.
 */
#include "matchmaker/call_limit.h"

#include "kit/limit_setting.h"
#include "platform/tick.h"

uint32_t mm_call_limit_ms() { return QAVAPI::LimitSetting("QAV_CALL_LIMIT_MS", kMMCallLimitMs, kMMCallLimitMs); }

mm_call_deadline::mm_call_deadline() : start_(platform::GetTickCount()), limit_(mm_call_limit_ms()) {}

uint32_t mm_call_deadline::left() const { return platform::TicksLeft(start_, limit_); }
