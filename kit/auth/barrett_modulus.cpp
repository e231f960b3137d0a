#include "kit/auth/barrett_modulus.h"

#include <algorithm>

#include "kit/auth/window_exp.h"

namespace QAVAPI {

using limbs::Limb;

namespace {

// out[0..n) = the low n limbs of a >> bits, where a has an limbs.
void ShiftRightInto(Limb* out, size_t n, const Limb* a, size_t an, size_t bits) {
  size_t whole = bits / 64;
  unsigned rest = static_cast<unsigned>(bits % 64);
  for (size_t i = 0; i < n; ++i) {
    size_t src = whole + i;
    Limb low = src < an ? a[src] >> rest : 0;
    Limb high = (rest != 0 && src + 1 < an) ? a[src + 1] << (64 - rest) : 0;
    out[i] = low | high;
  }
}

}  // namespace

BarrettModulus::BarrettModulus(const Limb* m, size_t mn, const Limb* recip, size_t rn) {
  mn = limbs::Normalize(m, mn);
  rn = limbs::Normalize(recip, rn);
  if (mn == 0 || rn < mn) return;
  n_ = mn;
  k_ = limbs::BitLength(m, mn);
  rn_ = rn;
  m_.assign(m, m + mn);
  m_.push_back(0);
  recip_.assign(recip, recip + rn);

  // recip is the reciprocal exactly when 0 <= 2^(2k) - recip * m < m.
  std::vector<Limb> prod(rn + mn);
  scratch_.resize(limbs::MulScratchSize(rn + mn, rn + mn));
  limbs::Mul(prod.data(), recip, rn, m, mn, scratch_.data());
  std::vector<Limb> power(2 * k_ / 64 + 1, 0);
  power.back() = Limb{1} << (2 * k_ % 64);
  size_t pn = limbs::Normalize(prod.data(), prod.size());
  if (limbs::Compare(prod.data(), pn, power.data(), power.size()) > 0) return;
  std::vector<Limb> diff(power.size());
  limbs::Sub(diff.data(), power.data(), power.size(), prod.data(), pn);
  size_t dn = limbs::Normalize(diff.data(), diff.size());
  if (limbs::Compare(diff.data(), dn, m, mn) >= 0) return;

  product_.resize(2 * n_);
  high_.resize(n_);
  quotient_.resize(rn_ + n_);
  qShort_.resize(n_ + 1);
  qm_.resize(n_ + 1);
  rest_.resize(n_ + 1);
  valid_ = true;
}

// t < m^2: q = ((t >> k) * recip) >> k undershoots t / m by at most 2.
// The product leaves out the columns below n - 3, whose sum shifted right
// by k > 64(n - 1) bits is below 1, so q undershoots by at most 3 and
// t - q*m is below 4m: it fits in n + 1 limbs, and only those limbs of
// q*m are needed.
void BarrettModulus::Reduce(Limb* out, const Limb* t) {
  ShiftRightInto(high_.data(), n_, t, 2 * n_, k_);
  limbs::MulHigh(quotient_.data(), recip_.data(), rn_, high_.data(), n_, n_ > 3 ? n_ - 3 : 0);
  ShiftRightInto(qShort_.data(), n_ + 1, quotient_.data(), rn_ + n_, k_);
  limbs::MulLow(qm_.data(), qShort_.data(), m_.data(), n_ + 1);
  Limb* rest = rest_.data();
  limbs::SubN(rest, t, qm_.data(), n_ + 1);
  while (rest[n_] != 0 || limbs::CompareN(rest, m_.data(), n_) >= 0) limbs::Sub(rest, rest, n_ + 1, m_.data(), n_);
  std::copy(rest, rest + n_, out);
}

void BarrettModulus::MulMod(Limb* out, const Limb* x, const Limb* y) {
  limbs::Mul(product_.data(), x, n_, y, n_, scratch_.data());
  Reduce(out, product_.data());
}

void BarrettModulus::SqrMod(Limb* out, const Limb* x) {
  limbs::Sqr(product_.data(), x, n_, scratch_.data());
  Reduce(out, product_.data());
}

std::vector<Limb> BarrettModulus::Exp(const Limb* base, size_t bn, const Limb* e, size_t en) {
  std::vector<Limb> reduced(n_, 0);
  std::copy(base, base + std::min(bn, n_), reduced.begin());
  return WindowExp(*this, n_, reduced.data(), e, en);
}

}  // namespace QAVAPI
