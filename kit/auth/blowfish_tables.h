// Blowfish's initial constants (digits of pi), copied in at every key setup.
#pragma once
#include <cstdint>

namespace QAVAPI {

extern const uint32_t kBlowfishInitialP[18];
extern const uint32_t kBlowfishInitialS[4][256];

}  // namespace QAVAPI
