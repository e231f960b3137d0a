#include "kit/auth/barrett_modulus.h"

#include <algorithm>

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

int WindowBits(size_t exponentBits) {
  if (exponentBits <= 16) return 1;
  if (exponentBits <= 64) return 3;
  if (exponentBits <= 256) return 4;
  if (exponentBits <= 1024) return 5;
  return 6;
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
  size_t eBits = limbs::BitLength(e, en);
  int w = WindowBits(eBits);
  size_t tableSize = size_t{1} << (w - 1);
  // table[i] = base^(2i+1) mod m
  std::vector<Limb> table(tableSize * n_, 0);
  std::copy(base, base + std::min(bn, n_), table.begin());
  std::vector<Limb> square(n_), acc(n_), tmp(n_);
  if (tableSize > 1) {
    SqrMod(square.data(), table.data());
    for (size_t i = 1; i < tableSize; ++i) MulMod(&table[i * n_], &table[(i - 1) * n_], square.data());
  }
  bool started = false;
  size_t i = eBits;
  while (i > 0) {
    size_t top = i - 1;
    if (!limbs::TestBit(e, en, top)) {
      SqrMod(tmp.data(), acc.data());
      std::swap(acc, tmp);
      i = top;
      continue;
    }
    // The longest window of at most w bits from top that ends in a 1.
    size_t low = top + 1 >= static_cast<size_t>(w) ? top + 1 - static_cast<size_t>(w) : 0;
    while (!limbs::TestBit(e, en, low)) ++low;
    size_t value = 0;
    for (size_t b = top + 1; b > low; --b) value = (value << 1) | (limbs::TestBit(e, en, b - 1) ? 1 : 0);
    const Limb* entry = &table[(value >> 1) * n_];
    if (started) {
      for (size_t s = low; s <= top; ++s) {
        SqrMod(tmp.data(), acc.data());
        std::swap(acc, tmp);
      }
      MulMod(tmp.data(), acc.data(), entry);
      std::swap(acc, tmp);
    } else {
      std::copy(entry, entry + n_, acc.begin());
      started = true;
    }
    i = low;
  }
  return acc;
}

}  // namespace QAVAPI
