// An odd modulus in Montgomery form, for exponentiation on limbs: each
// product is reduced by adding multiples of m that clear its low limbs,
// which needs no quotient estimate and no correction loop.
#pragma once
#include <cstddef>
#include <vector>

#include "kit/auth/barrett_modulus.h"
#include "kit/auth/limbs.h"

namespace QAVAPI {

class MontgomeryModulus {
 public:
  using Limb = limbs::Limb;

  // m odd and greater than 1, with its valid Barrett form for the set-up.
  MontgomeryModulus(const Limb* m, size_t mn, BarrettModulus& barrett);

  // base^e mod m for base < m and e > 0.
  std::vector<Limb> Exp(const Limb* base, size_t bn, const Limb* e, size_t en);

  // x * y / R mod m for n-limb x, y < m, R = 2^(64n).
  void MulMod(Limb* out, const Limb* x, const Limb* y);
  void SqrMod(Limb* out, const Limb* x);

 private:
  // out = t / R mod m for t < m * R of 2n limbs.
  void Reduce(Limb* out, const Limb* t);
  // x = 2x mod m.
  void DoubleMod(Limb* x);

  size_t n_ = 0;
  Limb inverse_ = 0;  // -1 / m mod 2^64
  std::vector<Limb> m_, rSquared_;
  std::vector<Limb> product_, factors_, scratch_;
};

}  // namespace QAVAPI
