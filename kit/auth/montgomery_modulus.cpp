#include "kit/auth/montgomery_modulus.h"

#include <algorithm>

#include "kit/auth/window_exp.h"

namespace QAVAPI {

using limbs::DoubleLimb;
using limbs::Limb;

MontgomeryModulus::MontgomeryModulus(const Limb* m, size_t mn, BarrettModulus& barrett) {
  n_ = limbs::Normalize(m, mn);
  m_.assign(m, m + n_);
  product_.resize(2 * n_);
  factors_.resize(n_);
  scratch_.resize(limbs::MulScratchSize(n_, n_));

  // Newton's step doubles the correct low bits of an inverse; an odd m is
  // its own inverse to 3 bits.
  Limb inverse = m[0];
  for (int i = 0; i < 5; ++i) inverse *= 2 - m[0] * inverse;
  inverse_ = 0 - inverse;

  // R mod m by doubling the top bit of m up to 2^(64n), then R^2 mod m as
  // its square reduced by the reciprocal.
  size_t bits = limbs::BitLength(m, n_);
  std::vector<Limb> r(n_, 0);
  r[(bits - 1) / 64] = Limb{1} << ((bits - 1) % 64);
  for (size_t i = bits - 1; i < 64 * n_; ++i) DoubleMod(r.data());
  rSquared_.resize(n_);
  barrett.SqrMod(rSquared_.data(), r.data());
}

void MontgomeryModulus::DoubleMod(Limb* x) {
  Limb carry = limbs::ShiftLeftBits(x, x, n_, 1);
  if (carry != 0 || limbs::CompareN(x, m_.data(), n_) >= 0) limbs::SubN(x, x, m_.data(), n_);
}

// t + u * m stays below 2mR, so the quotient is below 2m and one
// subtraction finishes it.
void MontgomeryModulus::Reduce(Limb* out, const Limb* t) {
  const Limb* m = m_.data();
  Limb carry = limbs::MontgomeryReduce(out, t, m, n_, inverse_, factors_.data());
  if (carry != 0 || limbs::CompareN(out, m, n_) >= 0) limbs::SubN(out, out, m, n_);
}

void MontgomeryModulus::MulMod(Limb* out, const Limb* x, const Limb* y) {
  limbs::Mul(product_.data(), x, n_, y, n_, scratch_.data());
  Reduce(out, product_.data());
}

void MontgomeryModulus::SqrMod(Limb* out, const Limb* x) {
  limbs::Sqr(product_.data(), x, n_, scratch_.data());
  Reduce(out, product_.data());
}

std::vector<Limb> MontgomeryModulus::Exp(const Limb* base, size_t bn, const Limb* e, size_t en) {
  std::vector<Limb> reduced(n_, 0), converted(n_);
  std::copy(base, base + std::min(bn, n_), reduced.begin());
  MulMod(converted.data(), reduced.data(), rSquared_.data());
  std::vector<Limb> power = WindowExp(*this, n_, converted.data(), e, en);
  std::fill(product_.begin(), product_.end(), 0);
  std::copy(power.begin(), power.end(), product_.begin());
  Reduce(power.data(), product_.data());
  return power;
}

}  // namespace QAVAPI
