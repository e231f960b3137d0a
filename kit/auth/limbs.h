// Magnitude arithmetic on arrays of 64-bit limbs, least significant first.
// BigInteger keeps 32-bit words; it widens them to limbs for the heavy
// loops, since one 64x64 product costs no more than a 32x32 one.
#pragma once
#include <cstddef>
#include <cstdint>

namespace QAVAPI {
namespace limbs {

using Limb = uint64_t;
using DoubleLimb = unsigned __int128;

// Length without the zero limbs on top.
size_t Normalize(const Limb* a, size_t n);
// Compares normalized magnitudes; -1, 0 or 1.
int Compare(const Limb* a, size_t an, const Limb* b, size_t bn);
int CompareN(const Limb* a, const Limb* b, size_t n);

// r = a + b with an >= bn; r has room for an limbs; returns the carry.
Limb Add(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn);
Limb AddN(Limb* r, const Limb* a, const Limb* b, size_t n);
// r = a - b with an >= bn; returns the borrow.
Limb Sub(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn);
Limb SubN(Limb* r, const Limb* a, const Limb* b, size_t n);
// Adds c into r[0..n), returns the carry out of the top.
Limb AddLimb(Limb* r, size_t n, Limb c);

// r[0..n) += a[0..n) * b; returns the carry limb.
Limb MulAddRow(Limb* r, const Limb* a, size_t n, Limb b);

// Montgomery reduction: with inverse = -1 / m mod 2^64 (m odd, n limbs),
// writes r[0..n) and returns the carry above them of (t + u * m) / 2^(64n),
// t of 2n limbs, where u (n limbs, written too) clears the low n limbs.
Limb MontgomeryReduce(Limb* r, const Limb* t, const Limb* m, size_t n, Limb inverse, Limb* u);

// Scratch limbs that Mul needs for a product of an by bn limbs (an >= bn),
// and that Sqr needs for n limbs when called with an = bn = n.
size_t MulScratchSize(size_t an, size_t bn);
// r[0..an+bn) = a * b with an >= bn >= 1; r must not overlap a or b.
void Mul(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn, Limb* scratch);
// r[0..2n) = a * a; r must not overlap a.
void Sqr(Limb* r, const Limb* a, size_t n, Limb* scratch);
// r[0..n) = (a * b) mod 2^(64n), both operands n limbs.
void MulLow(Limb* r, const Limb* a, const Limb* b, size_t n);
// r[0..an+bn) = a * b without the partial products of the limbs below
// from (those limbs read 0): short of a * b by less than
// from * 2^(64 * (from + 1)).
void MulHigh(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn, size_t from);

// Shifts by fewer than 64 bits (r may equal a); return the bits shifted out.
Limb ShiftLeftBits(Limb* r, const Limb* a, size_t n, unsigned bits);
Limb ShiftRightBits(Limb* r, const Limb* a, size_t n, unsigned bits);

size_t BitLength(const Limb* a, size_t n);
bool TestBit(const Limb* a, size_t n, size_t bit);

}  // namespace limbs
}  // namespace QAVAPI
