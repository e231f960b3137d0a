#include "kit/auth/limbs.h"

#include <algorithm>
#include <cstring>

namespace QAVAPI {
namespace limbs {
namespace {

// Below this many limbs the schoolbook loops beat the recursion's overhead.
constexpr size_t kKaratsubaThreshold = 48;

void Zero(Limb* r, size_t n) { std::memset(r, 0, n * sizeof(Limb)); }

// Product scanning: each result limb is the sum of one column of partial
// products, kept in three limbs, so r is written once per limb. Writes the
// columns [from, to) of a * b (and the top limb when to passes it); the
// columns below from and their carries are left out.
void ColumnProduct(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn, size_t from, size_t to) {
  DoubleLimb acc = 0;
  Limb top = 0;
  size_t end = std::min(to, an + bn - 1);
  for (size_t k = from; k < end; ++k) {
    size_t first = k >= bn ? k - bn + 1 : 0;
    size_t last = std::min(k, an - 1);
    const Limb* bk = b + k;
#pragma GCC unroll 4
    for (size_t i = first; i <= last; ++i) {
      DoubleLimb p = static_cast<DoubleLimb>(a[i]) * bk[-static_cast<std::ptrdiff_t>(i)];
      acc += p;
      top += acc < p;
    }
    r[k] = static_cast<Limb>(acc);
    acc = (acc >> 64) | (static_cast<DoubleLimb>(top) << 64);
    top = 0;
  }
  if (to >= an + bn) r[an + bn - 1] = static_cast<Limb>(acc);
}

void MulBasecase(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn) {
  ColumnProduct(r, a, an, b, bn, 0, an + bn);
}

// Column by column as above, with each cross product taken once and
// doubled, then the square on the diagonal added.
void SqrBasecase(Limb* r, const Limb* a, size_t n) {
  DoubleLimb acc = 0;
  Limb top = 0;
  for (size_t k = 0; k + 1 < 2 * n; ++k) {
    size_t first = k >= n ? k - n + 1 : 0;
    DoubleLimb cross = 0;
    Limb crossTop = 0;
#pragma GCC unroll 4
    for (size_t i = first; 2 * i < k; ++i) {
      DoubleLimb p = static_cast<DoubleLimb>(a[i]) * a[k - i];
      cross += p;
      crossTop += cross < p;
    }
    crossTop = (crossTop << 1) | static_cast<Limb>(cross >> 127);
    cross <<= 1;
    if (k % 2 == 0) {
      DoubleLimb sq = static_cast<DoubleLimb>(a[k / 2]) * a[k / 2];
      cross += sq;
      crossTop += cross < sq;
    }
    acc += cross;
    top += crossTop + (acc < cross);
    r[k] = static_cast<Limb>(acc);
    acc = (acc >> 64) | (static_cast<DoubleLimb>(top) << 64);
    top = 0;
  }
  r[2 * n - 1] = static_cast<Limb>(acc);
}

// d = |x - y| over n limbs (y has yn <= n limbs); true when x < y.
bool AbsDiff(Limb* d, const Limb* x, const Limb* y, size_t yn, size_t n) {
  int cmp;
  if (Normalize(x + yn, n - yn) != 0) {
    cmp = 1;
  } else {
    cmp = CompareN(x, y, yn);
  }
  if (cmp >= 0) {
    Sub(d, x, n, y, yn);
    return false;
  }
  Sub(d, y, yn, x, yn);
  Zero(d + yn, n - yn);
  return true;
}

// Adds the n-limb value t into r at limb offset off, carrying up to rn.
void AddInto(Limb* r, size_t rn, size_t off, const Limb* t, size_t n) {
  Limb carry = AddN(r + off, r + off, t, n);
  if (carry) AddLimb(r + off + n, rn - off - n, carry);
}

// Three half-size products, with the middle term taken as
// z0 + z2 - (a0 - a1)(b0 - b1) so no sum ever needs an extra limb.
void Karatsuba(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn, Limb* scratch) {
  size_t h = (an + 1) / 2;
  size_t a1n = an - h, b1n = bn - h;
  Limb* da = scratch;
  Limb* db = da + h;
  Limb* mid = db + h;        // 2h limbs
  Limb* sum = mid + 2 * h;   // 2h + 1 limbs
  Limb* next = sum + 2 * h + 1;

  bool negA = AbsDiff(da, a, a + h, a1n, h);
  bool negB = AbsDiff(db, b, b + h, b1n, h);

  Mul(r, a, h, b, h, next);
  size_t z2n = a1n + b1n;
  if (a1n >= b1n) {
    Mul(r + 2 * h, a + h, a1n, b + h, b1n, next);
  } else {
    Mul(r + 2 * h, b + h, b1n, a + h, a1n, next);
  }
  Mul(mid, da, h, db, h, next);

  std::memcpy(sum, r, 2 * h * sizeof(Limb));
  sum[2 * h] = Add(sum, sum, 2 * h, r + 2 * h, z2n);
  if (negA == negB) {
    sum[2 * h] -= SubN(sum, sum, mid, 2 * h);
  } else {
    sum[2 * h] += AddN(sum, sum, mid, 2 * h);
  }
  size_t rn = an + bn;
  size_t sn = std::min(2 * h + 1, rn - h);
  AddInto(r, rn, h, sum, sn);
}

void KaratsubaSqr(Limb* r, const Limb* a, size_t n, Limb* scratch) {
  size_t h = (n + 1) / 2;
  size_t a1n = n - h;
  Limb* d = scratch;
  Limb* mid = d + h;
  Limb* sum = mid + 2 * h;
  Limb* next = sum + 2 * h + 1;

  AbsDiff(d, a, a + h, a1n, h);
  Sqr(r, a, h, next);
  Sqr(r + 2 * h, a + h, a1n, next);
  Sqr(mid, d, h, next);

  std::memcpy(sum, r, 2 * h * sizeof(Limb));
  sum[2 * h] = Add(sum, sum, 2 * h, r + 2 * h, 2 * a1n);
  sum[2 * h] -= SubN(sum, sum, mid, 2 * h);
  size_t sn = std::min(2 * h + 1, 2 * n - h);
  AddInto(r, 2 * n, h, sum, sn);
}

}  // namespace

size_t Normalize(const Limb* a, size_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

int CompareN(const Limb* a, const Limb* b, size_t n) {
  while (n > 0) {
    --n;
    if (a[n] != b[n]) return a[n] < b[n] ? -1 : 1;
  }
  return 0;
}

int Compare(const Limb* a, size_t an, const Limb* b, size_t bn) {
  if (an != bn) return an < bn ? -1 : 1;
  return CompareN(a, b, an);
}

Limb AddN(Limb* r, const Limb* a, const Limb* b, size_t n) {
  Limb carry = 0;
  for (size_t i = 0; i < n; ++i) {
    Limb s = a[i] + carry;
    Limb c1 = s < carry;
    Limb t = s + b[i];
    r[i] = t;
    carry = c1 | (t < s);
  }
  return carry;
}

Limb AddLimb(Limb* r, size_t n, Limb c) {
  for (size_t i = 0; i < n && c != 0; ++i) {
    r[i] += c;
    c = r[i] < c;
  }
  return c;
}

Limb Add(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn) {
  Limb carry = AddN(r, a, b, bn);
  for (size_t i = bn; i < an; ++i) {
    r[i] = a[i] + carry;
    carry = r[i] < carry;
  }
  return carry;
}

Limb SubN(Limb* r, const Limb* a, const Limb* b, size_t n) {
  Limb borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    Limb ai = a[i];
    Limb t = ai - b[i];
    Limb b1 = ai < b[i];
    r[i] = t - borrow;
    borrow = b1 | (t < borrow);
  }
  return borrow;
}

Limb Sub(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn) {
  Limb borrow = SubN(r, a, b, bn);
  for (size_t i = bn; i < an; ++i) {
    Limb ai = a[i];
    r[i] = ai - borrow;
    borrow = ai < borrow;
  }
  return borrow;
}

Limb MulAddRow(Limb* r, const Limb* a, size_t n, Limb b) {
  Limb carry = 0;
#pragma GCC unroll 4
  for (size_t i = 0; i < n; ++i) {
    DoubleLimb t = static_cast<DoubleLimb>(a[i]) * b + r[i] + carry;
    r[i] = static_cast<Limb>(t);
    carry = static_cast<Limb>(t >> 64);
  }
  return carry;
}

Limb MontgomeryReduce(Limb* r, const Limb* t, const Limb* m, size_t n, Limb inverse, Limb* u) {
  DoubleLimb acc = 0;
  Limb top = 0;
  auto add = [&acc, &top](DoubleLimb p) {
    acc += p;
    top += acc < p;
  };
  // Column k of t + u * m; below n each column picks u[k] that clears it.
  for (size_t k = 0; k < 2 * n; ++k) {
    add(t[k]);
    size_t first = k >= n ? k - n + 1 : 0;
    size_t last = k >= n ? n : k;
#pragma GCC unroll 4
    for (size_t j = first; j < last; ++j) add(static_cast<DoubleLimb>(u[j]) * m[k - j]);
    if (k < n) {
      u[k] = static_cast<Limb>(acc) * inverse;
      add(static_cast<DoubleLimb>(u[k]) * m[0]);
    } else {
      r[k - n] = static_cast<Limb>(acc);
    }
    acc = (acc >> 64) | (static_cast<DoubleLimb>(top) << 64);
    top = 0;
  }
  return static_cast<Limb>(acc);
}

size_t MulScratchSize(size_t an, size_t bn) { return bn < kKaratsubaThreshold ? 0 : 8 * an + 64; }

void Mul(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn, Limb* scratch) {
  if (bn < kKaratsubaThreshold) {
    MulBasecase(r, a, an, b, bn);
    return;
  }
  if (bn > (an + 1) / 2) {
    Karatsuba(r, a, an, b, bn, scratch);
    return;
  }
  // An operand at most half as long as the other: multiply it by slices of
  // the longer one, each slice as long as the short operand.
  Limb* part = scratch;
  Limb* next = scratch + 2 * bn;
  Zero(r, an + bn);
  for (size_t off = 0; off < an; off += bn) {
    size_t len = std::min(bn, an - off);
    if (len >= bn) {
      Mul(part, a + off, len, b, bn, next);
    } else {
      Mul(part, b, bn, a + off, len, next);
    }
    AddInto(r, an + bn, off, part, len + bn);
  }
}

void Sqr(Limb* r, const Limb* a, size_t n, Limb* scratch) {
  if (n < kKaratsubaThreshold) {
    SqrBasecase(r, a, n);
    return;
  }
  KaratsubaSqr(r, a, n, scratch);
}

void MulLow(Limb* r, const Limb* a, const Limb* b, size_t n) { ColumnProduct(r, a, n, b, n, 0, n); }

void MulHigh(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn, size_t from) {
  from = std::min(from, an + bn);
  Zero(r, from);
  ColumnProduct(r, a, an, b, bn, from, an + bn);
}

Limb ShiftLeftBits(Limb* r, const Limb* a, size_t n, unsigned bits) {
  if (bits == 0) {
    if (r != a) std::memmove(r, a, n * sizeof(Limb));
    return 0;
  }
  Limb out = 0;
  for (size_t i = n; i > 0; --i) {
    Limb v = a[i - 1];
    if (i == n) out = v >> (64 - bits);
    Limb low = i > 1 ? a[i - 2] >> (64 - bits) : 0;
    r[i - 1] = (v << bits) | low;
  }
  return out;
}

Limb ShiftRightBits(Limb* r, const Limb* a, size_t n, unsigned bits) {
  if (bits == 0) {
    if (r != a) std::memmove(r, a, n * sizeof(Limb));
    return 0;
  }
  Limb out = n > 0 ? a[0] << (64 - bits) : 0;
  for (size_t i = 0; i < n; ++i) {
    Limb high = i + 1 < n ? a[i + 1] << (64 - bits) : 0;
    r[i] = (a[i] >> bits) | high;
  }
  return out;
}

size_t BitLength(const Limb* a, size_t n) {
  n = Normalize(a, n);
  if (n == 0) return 0;
  return 64 * (n - 1) + (64 - static_cast<size_t>(__builtin_clzll(a[n - 1])));
}

bool TestBit(const Limb* a, size_t n, size_t bit) {
  size_t i = bit / 64;
  return i < n && ((a[i] >> (bit % 64)) & 1) != 0;
}

}  // namespace limbs
}  // namespace QAVAPI
