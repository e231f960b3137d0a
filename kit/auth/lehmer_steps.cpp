#include "kit/auth/lehmer_steps.h"

#include <algorithm>
#include <cstdint>

namespace QAVAPI {

using limbs::DoubleLimb;
using limbs::Limb;

namespace {

constexpr size_t kLeadingBits = 62;

// Bits [shift, shift + 64) of a[0..n).
Limb BitsAt(const std::vector<Limb>& a, size_t n, size_t shift) {
  size_t i = shift / 64;
  unsigned rest = static_cast<unsigned>(shift % 64);
  Limb low = i < n ? a[i] >> rest : 0;
  Limb high = (rest != 0 && i + 1 < n) ? a[i + 1] << (64 - rest) : 0;
  return low | high;
}

Limb Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<Limb>(v) : static_cast<Limb>(v); }

// out[0..n) = a * x - b * y, known to be non-negative and below 2^(64n).
void MulSub(Limb* out, const Limb* x, Limb a, const Limb* y, Limb b, size_t n) {
  Limb cx = 0, cy = 0, borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    DoubleLimb px = static_cast<DoubleLimb>(a) * x[i] + cx;
    DoubleLimb py = static_cast<DoubleLimb>(b) * y[i] + cy;
    cx = static_cast<Limb>(px >> 64);
    cy = static_cast<Limb>(py >> 64);
    Limb lx = static_cast<Limb>(px), ly = static_cast<Limb>(py);
    Limb d = lx - ly;
    Limb b1 = lx < ly;
    out[i] = d - borrow;
    borrow = b1 | (d < borrow);
  }
}

// out[0..n] = a * x + b * y over n limbs of x and y.
void MulAdd(Limb* out, const Limb* x, Limb a, const Limb* y, Limb b, size_t n) {
  Limb cx = 0, cy = 0, carry = 0;
  for (size_t i = 0; i < n; ++i) {
    DoubleLimb px = static_cast<DoubleLimb>(a) * x[i] + cx;
    DoubleLimb py = static_cast<DoubleLimb>(b) * y[i] + cy;
    cx = static_cast<Limb>(px >> 64);
    cy = static_cast<Limb>(py >> 64);
    DoubleLimb s = static_cast<DoubleLimb>(static_cast<Limb>(px)) + static_cast<Limb>(py) + carry;
    out[i] = static_cast<Limb>(s);
    carry = static_cast<Limb>(s >> 64);
  }
  out[n] = cx + cy + carry;
}

// The new remainder a * r0 + b * r1, where a and b are not both positive
// nor both negative.
void CombineRemainders(Limb* out, const EuclidState& s, int64_t a, int64_t b) {
  if (b <= 0) {
    MulSub(out, s.r0.data(), Magnitude(a), s.r1.data(), Magnitude(b), s.r0n);
  } else {
    MulSub(out, s.r1.data(), Magnitude(b), s.r0.data(), Magnitude(a), s.r0n);
  }
}

}  // namespace

size_t LehmerSteps(EuclidState& s, std::vector<Limb>& scratch) {
  size_t bits = limbs::BitLength(s.r0.data(), s.r0n);
  size_t shift = bits - kLeadingBits;
  auto x = static_cast<int64_t>(BitsAt(s.r0, s.r0n, shift));
  auto y = static_cast<int64_t>(BitsAt(s.r1, s.r1n, shift));
  // Knuth's algorithm L: a quotient is taken only when both ends of the
  // range the leading bits leave for r0 / r1 give it.
  int64_t a = 1, b = 0, c = 0, d = 1;
  size_t steps = 0;
  for (;;) {
    if (y + c <= 0 || y + d <= 0 || x + a < 0 || x + b < 0) break;
    int64_t q = (x + a) / (y + c);
    if (q != (x + b) / (y + d)) break;
    int64_t t = a - q * c;
    a = c;
    c = t;
    t = b - q * d;
    b = d;
    d = t;
    t = x - q * y;
    x = y;
    y = t;
    ++steps;
  }
  if (b == 0) return 0;

  // The operands are padded to r0's length so one loop serves both.
  size_t n = s.r0n;
  s.r1.resize(std::max(s.r1.size(), n), 0);
  std::fill(s.r1.begin() + static_cast<std::ptrdiff_t>(s.r1n), s.r1.begin() + static_cast<std::ptrdiff_t>(n), 0);
  scratch.assign(2 * n, 0);
  CombineRemainders(scratch.data(), s, a, b);
  CombineRemainders(scratch.data() + n, s, c, d);
  std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n), s.r0.begin());
  std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(n), scratch.end(), s.r1.begin());
  s.r0n = limbs::Normalize(s.r0.data(), n);
  s.r1n = limbs::Normalize(s.r1.data(), n);

  // Cofactor magnitudes add: the signs of a and b, like those of t0 and
  // t1, are opposite.
  size_t tn = std::max(s.t0.size(), s.t1.size());
  s.t0.resize(tn, 0);
  s.t1.resize(tn, 0);
  scratch.assign(2 * (tn + 1), 0);
  MulAdd(scratch.data(), s.t0.data(), Magnitude(a), s.t1.data(), Magnitude(b), tn);
  MulAdd(scratch.data() + tn + 1, s.t0.data(), Magnitude(c), s.t1.data(), Magnitude(d), tn);
  s.t0.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(tn + 1));
  s.t1.assign(scratch.begin() + static_cast<std::ptrdiff_t>(tn + 1), scratch.end());
  s.t0.resize(std::max<size_t>(limbs::Normalize(s.t0.data(), s.t0.size()), 1));
  s.t1.resize(std::max<size_t>(limbs::Normalize(s.t1.data(), s.t1.size()), 1));
  return steps;
}

}  // namespace QAVAPI
