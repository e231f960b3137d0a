// Lehmer's shortcut for the extended Euclid of inverseModN: many steps of
// the remainder sequence decided from the leading bits of the remainders
// alone, then applied to the whole numbers at once. The steps are exactly
// the ones the plain algorithm would take, so every result stays the same.
#pragma once
#include <cstddef>
#include <vector>

#include "kit/auth/limbs.h"

namespace QAVAPI {

// The state of the extended Euclid: remainders r0 >= r1 (r1 of at least
// two limbs) and the magnitudes of their cofactors, whose signs alternate.
struct EuclidState {
  std::vector<limbs::Limb> r0, r1, t0, t1;
  size_t r0n = 0, r1n = 0;
};

// Takes as many steps as the leading bits decide and returns how many
// (0 when they decide none; the caller then takes a plain step).
size_t LehmerSteps(EuclidState& state, std::vector<limbs::Limb>& scratch);

}  // namespace QAVAPI
