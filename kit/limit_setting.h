// A limit read from a setting of whole numbers that may only tighten it.
#pragma once
#include <cstdint>

namespace QAVAPI {

// The setting's value when it is plain decimal digits (no blank, sign or
// prefix) worth 1 to most; otherwise (unset, empty, zero, anything else,
// above most) fallback.
uint32_t LimitSetting(const char* name, uint32_t fallback, uint32_t most);

}  // namespace QAVAPI
