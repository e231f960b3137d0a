/*
 * Signed integers held as 32-bit words and a sign flag, with the heavy arithmetic done on 64-bit
 * limbs. Each operation converts its operands through BigIntegerAccess, works on limb vectors with
 * the limbs helpers, and writes back through Assign, which trims zero limbs and enforces the
 * kMaxWords cap by throwing ArithmeticException. Division is bit-by-bit long division, gcd is
 * binary, and the modular inverse is extended Euclid sped up by Lehmer steps. modExp uses Barrett
 * or Montgomery reduction when the given reciprocal checks out, and otherwise falls back to plain
 * square and multiply.
 */
#include "kit/auth/big_integer.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "kit/auth/barrett_modulus.h"
#include "kit/auth/lehmer_steps.h"
#include "kit/auth/limbs.h"
#include "kit/auth/montgomery_modulus.h"
#include "kit/auth/md5_random.h"

namespace QAVAPI {

using limbs::Limb;
using LimbVec = std::vector<Limb>;

const BigInteger BigInteger::zero;
const BigInteger BigInteger::one(1);

// Moves values between the 32-bit words of a BigInteger and 64-bit limbs.
class BigIntegerAccess {
 public:
  // Two words per limb, rounding up: 3 words need 2 limbs.
  static size_t LimbCount(const BigInteger& v) { return (v.length_ + 1u) / 2u; }

  // The magnitude as at least minLimbs limbs (zero-padded).
  static LimbVec ToLimbs(const BigInteger& v, size_t minLimbs = 0) {
    LimbVec out(std::max(LimbCount(v), minLimbs), 0);
    // Even-numbered words fill the low half of a limb and odd-numbered words the high half.
    for (size_t i = 0; i < v.length_; ++i) out[i / 2] |= static_cast<Limb>(v.words_[i]) << (32 * (i % 2));
    return out;
  }

  static void Assign(BigInteger& v, const Limb* a, size_t n, bool negative) {
    n = limbs::Normalize(a, n);
    size_t words = 2 * n;
    // A top limb with a zero high half yields one word, not two, so length_ never ends in a zero
    // word: limbs {5, 7} give 3 words.
    if (n > 0 && (a[n - 1] >> 32) == 0) --words;
    if (words > BigInteger::kMaxWords) throw ArithmeticException("BigInteger: value exceeds 65535 words");
    v.reserve(words, false);
    for (size_t i = 0; i < words; ++i) v.words_[i] = static_cast<uint32_t>(a[i / 2] >> (32 * (i % 2)));
    v.length_ = static_cast<uint16_t>(words);
    // Zero is never stored as negative.
    v.negative_ = (negative && words > 0) ? 1 : 0;
  }

  static void Assign(BigInteger& v, const LimbVec& a, bool negative) { Assign(v, a.data(), a.size(), negative); }
};

namespace {

using Access = BigIntegerAccess;

size_t CountTrailingZeros(const LimbVec& a, size_t n) {
  size_t i = 0;
  while (i < n && a[i] == 0) ++i;
  // Also returns 0 for an all-zero value; gcd calls it only on nonzero values.
  return i == n ? 0 : 64 * i + static_cast<size_t>(__builtin_ctzll(a[i]));
}

// Shifts a[0..n) right in place by any bit count; returns the new length.
size_t ShiftRightInPlace(LimbVec& a, size_t n, size_t bits) {
  size_t whole = bits / 64;
  // Shifting past every limb leaves zero.
  if (whole >= n) return 0;
  if (whole > 0) {
    std::memmove(a.data(), a.data() + whole, (n - whole) * sizeof(Limb));
    n -= whole;
  }
  limbs::ShiftRightBits(a.data(), a.data(), n, static_cast<unsigned>(bits % 64));
  return limbs::Normalize(a.data(), n);
}

// a << bits into a new vector.
LimbVec ShiftedLeft(const Limb* a, size_t n, size_t bits) {
  // One spare limb takes the bits pushed out of the top.
  LimbVec out(n + bits / 64 + 1, 0);
  std::copy(a, a + n, out.begin() + static_cast<std::ptrdiff_t>(bits / 64));
  Limb* top = out.data() + bits / 64;
  out.back() = limbs::ShiftLeftBits(top, top, n, static_cast<unsigned>(bits % 64));
  return out;
}

// a * b into r, with scratch for the multiplication; both keep their
// storage from call to call.
void ProductInto(LimbVec& r, LimbVec& scratch, const Limb* a, size_t an, const Limb* b, size_t bn) {
  an = limbs::Normalize(a, an);
  bn = limbs::Normalize(b, bn);
  if (an == 0 || bn == 0) {
    r.clear();
    return;
  }
  // The longer operand goes first, both for the scratch size and for the multiply.
  if (an < bn) {
    std::swap(a, b);
    std::swap(an, bn);
  }
  r.assign(an + bn, 0);
  scratch.resize(limbs::MulScratchSize(an, bn));
  limbs::Mul(r.data(), a, an, b, bn, scratch.data());
}

LimbVec Product(const Limb* a, size_t an, const Limb* b, size_t bn) {
  LimbVec r, scratch;
  ProductInto(r, scratch, a, an, b, bn);
  return r;
}

// Binary long division of magnitudes: one quotient bit per step, with the
// remainder carried in bn + 1 limbs. b must be normalized and not zero.
void DivModLimbs(LimbVec& q, LimbVec& rem, const Limb* a, size_t an, const Limb* b, size_t bn) {
  an = limbs::Normalize(a, an);
  // If a < b, the quotient is 0 and the remainder is a.
  if (limbs::Compare(a, an, b, bn) < 0) {
    q.assign(1, 0);
    rem.assign(a, a + an);
    return;
  }
  q.assign(an - bn + 1, 0);
  // A one-limb divisor is handled limb by limb from the top, with a 128-bit dividend carrying each
  // remainder into the next step: a = 2^64 and b = 3 give q = {0x5555555555555555, 0} and r = 1.
  if (bn == 1) {
    Limb r = 0;
    for (size_t i = an; i > 0; --i) {
      limbs::DoubleLimb cur = (static_cast<limbs::DoubleLimb>(r) << 64) | a[i - 1];
      q[i - 1] = static_cast<Limb>(cur / b[0]);
      r = static_cast<Limb>(cur % b[0]);
    }
    rem.assign(1, r);
    return;
  }
  size_t aBits = limbs::BitLength(a, an);
  size_t bBits = limbs::BitLength(b, bn);
  // steps is the number of quotient bits that can be nonzero.
  size_t steps = aBits - bBits + 1;
  // The remainder is worked out in rem itself, which keeps its storage.
  LimbVec& r = rem;
  r.assign(a, a + an);
  r.resize(std::max(an, bn + 1), 0);
  // The remainder starts as the top bBits - 1 bits of a, which are below b, so no quotient bit
  // above the loop's range is lost.
  size_t rn = ShiftRightInPlace(r, an, steps);
  // bn + 1 limbs hold the doubled remainder, which stays below 2b.
  r.resize(bn + 1);
  std::fill(r.begin() + static_cast<std::ptrdiff_t>(rn), r.end(), 0);
  for (size_t i = steps; i > 0; --i) {
    size_t bit = i - 1;
    limbs::ShiftLeftBits(r.data(), r.data(), bn + 1, 1);
    r[0] |= limbs::TestBit(a, an, bit) ? 1 : 0;
    // Once the remainder reaches b, b is subtracted and that step's quotient bit is 1.
    if (r[bn] != 0 || limbs::CompareN(r.data(), b, bn) >= 0) {
      limbs::Sub(r.data(), r.data(), bn + 1, b, bn);
      q[bit / 64] |= Limb{1} << (bit % 64);
    }
  }
  r.resize(bn);
}

}  // namespace

BigInteger::BigInteger() = default;

BigInteger::BigInteger(const BigInteger& other) {
  reserve(other.length_, false);
  std::copy(other.words_, other.words_ + other.length_, words_);
  length_ = other.length_;
  negative_ = other.negative_;
}

BigInteger& BigInteger::operator=(const BigInteger& other) {
  if (this == &other) return *this;
  reserve(other.length_, false);
  std::copy(other.words_, other.words_ + other.length_, words_);
  length_ = other.length_;
  negative_ = other.negative_;
  return *this;
}

BigInteger::~BigInteger() {
  if (words_ != inline_) delete[] words_;
}

BigInteger::BigInteger(int value) {
  // Negating through uint32 keeps the magnitude of INT_MIN, 2^31, exact.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  if (magnitude != 0) {
    words_[0] = magnitude;
    length_ = 1;
    negative_ = value < 0 ? 1 : 0;
  }
}

BigInteger::BigInteger(const std::string& bytes) { fromBytes(bytes); }

BigInteger::BigInteger(int numBits, MD5Random& random) {
  if (numBits <= 0) return;
  if (static_cast<size_t>(numBits) > kMaxWords * 32) throw ArithmeticException("BigInteger: value exceeds 65535 words");
  std::string bytes(static_cast<size_t>(numBits + 7) / 8, '\0');
  random.Fill(bytes);
  // The top byte is masked to the bits left over beyond whole bytes: numBits 12 fills 2 bytes and
  // keeps the low 4 bits of the first, so the value stays below 2^12.
  int keep = (numBits - 1) % 8 + 1;
  bytes[0] = static_cast<char>(static_cast<unsigned char>(bytes[0]) & ((1u << keep) - 1));
  fromBytes(bytes);
}

void BigInteger::reserve(size_t words, bool keep) {
  if (words > kMaxWords) throw ArithmeticException("BigInteger: value exceeds 65535 words");
  if (words <= capacity_) return;
  // Grows with 16 spare words but never past kMaxWords; keep decides whether the old words are
  // copied over.
  size_t cap = std::min(words + 16, kMaxWords);
  uint32_t* block = new uint32_t[cap];
  if (keep) std::copy(words_, words_ + length_, block);
  if (words_ != inline_) delete[] words_;
  words_ = block;
  capacity_ = static_cast<uint16_t>(cap);
}

void BigInteger::setLength(size_t words) {
  reserve(words, true);
  // New words are zeroed, and shrinking only cuts length_.
  for (size_t i = length_; i < words; ++i) words_[i] = 0;
  length_ = static_cast<uint16_t>(words);
}

void BigInteger::normalize() {
  while (length_ > 0 && words_[length_ - 1] == 0) --length_;
  if (length_ == 0) negative_ = 0;
}

void BigInteger::setZero() {
  length_ = 0;
  negative_ = 0;
}

BigInteger BigInteger::add(const BigInteger& b) const {
  LimbVec x = Access::ToLimbs(*this), y = Access::ToLimbs(b);
  BigInteger result;
  if (negative_ == b.negative_) {
    // Same signs: the magnitudes are added, with one extra limb for the carry, and the sign is
    // kept.
    if (x.size() < y.size()) std::swap(x, y);
    LimbVec sum(x.size() + 1);
    sum[x.size()] = limbs::Add(sum.data(), x.data(), x.size(), y.data(), y.size());
    Access::Assign(result, sum, negative_ != 0);
    return result;
  }
  size_t xn = limbs::Normalize(x.data(), x.size()), yn = limbs::Normalize(y.data(), y.size());
  int cmp = limbs::Compare(x.data(), xn, y.data(), yn);
  // Equal magnitudes with opposite signs cancel to zero.
  if (cmp == 0) return result;
  // Opposite signs: the larger magnitude keeps its sign and the smaller is subtracted from it, so
  // 5 + (-8) gives -3.
  bool resultNegative = cmp > 0 ? negative_ != 0 : b.negative_ != 0;
  if (cmp < 0) {
    std::swap(x, y);
    std::swap(xn, yn);
  }
  LimbVec diff(xn);
  limbs::Sub(diff.data(), x.data(), xn, y.data(), yn);
  Access::Assign(result, diff, resultNegative);
  return result;
}

BigInteger BigInteger::sub(const BigInteger& b) const {
  BigInteger negated(b);
  // The sign of zero is left alone so zero is never negative.
  if (!negated.isZero()) negated.negative_ ^= 1;
  return add(negated);
}

void BigInteger::multiply(BigInteger& result, const BigInteger& a, const BigInteger& b) {
  if (&result == &a || &result == &b) throw ArithmeticException("Result must not be either Parameter (a or b)");
  // Rejects word counts that sum above kMaxWords + 1; Assign still throws if the trimmed product
  // needs more words than the cap.
  if (a.length_ + b.length_ > kMaxWords + 1) throw ArithmeticException("BigInteger: value exceeds 65535 words");
  LimbVec x = Access::ToLimbs(a), y = Access::ToLimbs(b);
  LimbVec product = Product(x.data(), x.size(), y.data(), y.size());
  Access::Assign(result, product, (a.negative_ ^ b.negative_) != 0);
}

void BigInteger::divide(BigInteger& quotient, BigInteger& remainder, const BigInteger& a, const BigInteger& b) {
  if (b.isZero()) throw ArithmeticException("div: Divide by zero");
  LimbVec x = Access::ToLimbs(a), y = Access::ToLimbs(b);
  size_t yn = limbs::Normalize(y.data(), y.size());
  LimbVec q, r;
  DivModLimbs(q, r, x.data(), x.size(), y.data(), yn);
  // Truncating division: the quotient's sign is the xor of the two signs and the remainder takes
  // a's sign, so -7 / 2 gives -3 remainder -1.
  bool quotientNegative = (a.negative_ ^ b.negative_) != 0;
  bool remainderNegative = a.negative_ != 0;
  Access::Assign(quotient, q, quotientNegative);
  Access::Assign(remainder, r, remainderNegative);
}

void BigInteger::reduce(BigInteger& result, const BigInteger& a, const BigInteger& m) {
  if (&result == &a) throw ArithmeticException("Result must not be the same object as m");
  if (m.isZero()) throw ArithmeticException("div: Divide by zero");
  LimbVec x = Access::ToLimbs(a), y = Access::ToLimbs(m);
  size_t yn = limbs::Normalize(y.data(), y.size());
  LimbVec q, r;
  DivModLimbs(q, r, x.data(), x.size(), y.data(), yn);
  size_t rn = limbs::Normalize(r.data(), r.size());
  // For a negative a, the magnitude remainder r becomes |m| - r, so the result lies in [0, |m|):
  // -7 mod 3 gives 3 - 1 = 2.
  if (a.negative_ && rn > 0) {
    LimbVec diff(yn);
    limbs::Sub(diff.data(), y.data(), yn, r.data(), rn);
    r = std::move(diff);
  }
  Access::Assign(result, r, false);
}

BigInteger BigInteger::mod(const BigInteger& m) const {
  BigInteger result;
  reduce(result, *this, m);
  return result;
}

BigInteger BigInteger::gcd(const BigInteger& b) const {
  LimbVec x = Access::ToLimbs(*this), y = Access::ToLimbs(b);
  size_t xn = limbs::Normalize(x.data(), x.size()), yn = limbs::Normalize(y.data(), y.size());
  BigInteger result;
  // gcd(0, y) is |y|, and gcd(0, 0) is 0.
  if (xn == 0 || yn == 0) {
    Access::Assign(result, xn == 0 ? y : x, false);
    return result;
  }
  size_t xz = CountTrailingZeros(x, xn), yz = CountTrailingZeros(y, yn);
  // The shared power of two is set aside and restored at the end: gcd(12, 18) strips to 3 and 9,
  // reaches 3, and is shifted back to 6.
  size_t common = std::min(xz, yz);
  xn = ShiftRightInPlace(x, xn, xz);
  yn = ShiftRightInPlace(y, yn, yz);
  // Both odd from here: subtract the smaller from the larger, drop the twos.
  while (yn != 0) {
    if (limbs::Compare(x.data(), xn, y.data(), yn) > 0) {
      std::swap(x, y);
      std::swap(xn, yn);
    }
    limbs::Sub(y.data(), y.data(), yn, x.data(), xn);
    yn = limbs::Normalize(y.data(), yn);
    if (yn != 0) yn = ShiftRightInPlace(y, yn, CountTrailingZeros(y, yn));
  }
  LimbVec g = ShiftedLeft(x.data(), xn, common);
  Access::Assign(result, g, false);
  return result;
}

BigInteger BigInteger::inverseModN(const BigInteger& m) const {
  if (negative_ || m.negative_) throw ArithmeticException("inverseModN");
  // Extended Euclid on (m, this). The coefficients alternate in sign, so
  // only their magnitudes are kept: t[i+1] = t[i-1] + q * t[i].
  EuclidState s;
  s.r0 = Access::ToLimbs(m);
  s.r1 = Access::ToLimbs(*this);
  s.r0n = limbs::Normalize(s.r0.data(), s.r0.size());
  s.r1n = limbs::Normalize(s.r1.data(), s.r1.size());
  // t1 starts at 1 as the coefficient of this in r1.
  s.t1 = {1};
  bool t0Negative = false, t1Negative = false;
  // Buffers rotate rather than move, so the steps allocate nothing once
  // they have grown.
  LimbVec q, rem, qt, next, scratch;
  while (s.r1n != 0) {
    // Lehmer steps are tried only on multi-limb remainders with r0 >= r1; when they make no
    // progress, one plain division step runs instead.
    if (s.r1n >= 2 && limbs::Compare(s.r0.data(), s.r0n, s.r1.data(), s.r1n) >= 0) {
      size_t steps = LehmerSteps(s, scratch);
      if (steps != 0) {
        // The coefficient signs alternate, so after an odd number of steps t0 takes old t1's sign
        // and after an even number the opposite sign; t1 is then the opposite of t0.
        t0Negative = steps % 2 == 1 ? t1Negative : !t1Negative;
        t1Negative = !t0Negative;
        continue;
      }
    }
    DivModLimbs(q, rem, s.r0.data(), s.r0n, s.r1.data(), s.r1n);
    ProductInto(qt, scratch, q.data(), q.size(), s.t1.data(), s.t1.size());
    // next = q * t1 + t0 on magnitudes, with Add given the longer operand first.
    next.assign(std::max(qt.size(), s.t0.size()) + 1, 0);
    if (qt.size() >= s.t0.size()) {
      next.back() = limbs::Add(next.data(), qt.data(), qt.size(), s.t0.data(), s.t0.size());
    } else {
      next.back() = limbs::Add(next.data(), s.t0.data(), s.t0.size(), qt.data(), qt.size());
    }
    next.resize(std::max<size_t>(limbs::Normalize(next.data(), next.size()), 1));
    s.t0.swap(s.t1);
    s.t1.swap(next);
    t0Negative = t1Negative;
    t1Negative = !t1Negative;
    s.r0.swap(s.r1);
    s.r0n = s.r1n;
    s.r1.swap(rem);
    s.r1n = limbs::Normalize(s.r1.data(), s.r1.size());
  }
  BigInteger result;
  // When r1 reaches 0, t0 is the coefficient of this for r0. A negative coefficient is brought
  // into range by adding m, and the result is the inverse when this and m are coprime.
  Access::Assign(result, s.t0, t0Negative);
  if (result.negative_) result = result.add(m);
  return result;
}

// Returns floor(2^(2k) / this) for a k-bit this, with recipSize set to k + 1: for 5 (k = 3), 64 /
// 5 gives 12 and recipSize 4.
BigInteger BigInteger::reciprocal(int& recipSize) const {
  int k = numBits();
  if (k == 0) throw ArithmeticException("div: Divide by zero");
  BigInteger power(1);
  power.shiftLeft(2 * k);
  BigInteger quotient, remainder;
  divide(quotient, remainder, power, *this);
  recipSize = k + 1;
  return quotient;
}

BigInteger BigInteger::modMulRecip(const BigInteger& b, const BigInteger& m, const BigInteger& recip,
                                   int recipSize) const {
  // q estimates t / m as ((t >> k) * recip) >> k and may fall short. At most three subtractions of
  // m correct it; needing a fourth throws, which means recip does not belong to m.
  int k = recipSize - 1;
  if (k < 0) throw ArithmeticException("modMulRecip");
  BigInteger t, q, qr, qm;
  multiply(t, *this, b);
  BigInteger high(t);
  high.shiftRight(k);
  multiply(qr, high, recip);
  qr.shiftRight(k);
  multiply(qm, qr, m);
  BigInteger result = t.sub(qm);
  for (int i = 0; result.compare(m) >= 0; ++i) {
    if (i == 3) throw ArithmeticException("modMulRecip");
    result = result.sub(m);
  }
  return result;
}

BigInteger BigInteger::modExp(const BigInteger& exponent, const BigInteger& m, const BigInteger& recip,
                              int recipSize) const {
  // The base is reduced first, so a negative or oversized base lands in [0, m); a zero modulus
  // throws here, before the zero-exponent shortcut.
  BigInteger base = mod(m);
  if (exponent.isZero()) return BigInteger(1);
  BigInteger result;
  // The fast path needs recipSize to equal m's bit count plus one, and BarrettModulus to confirm
  // the reciprocal; otherwise the loop below runs.
  if (!m.negative_ && !recip.negative_ && recipSize == m.numBits() + 1) {
    LimbVec bl = Access::ToLimbs(base), el = Access::ToLimbs(exponent), ml = Access::ToLimbs(m),
            rl = Access::ToLimbs(recip);
    BarrettModulus modulus(ml.data(), ml.size(), rl.data(), rl.size());
    if (modulus.valid()) {
      // An odd modulus reduces faster in Montgomery form; the reciprocal
      // is still checked first, so a wrong one fails the same way.
      LimbVec out = m.testBit(0) && m.numBits() > 1
                        ? MontgomeryModulus(ml.data(), ml.size(), modulus).Exp(bl.data(), bl.size(), el.data(), el.size())
                        : modulus.Exp(bl.data(), bl.size(), el.data(), el.size());
      Access::Assign(result, out, false);
      return result;
    }
  }
  // A reciprocal that does not belong to m: the plain right-to-left square
  // and multiply, which reports the mismatch as modMulRecip does.
  result = exponent.testBit(0) ? base : BigInteger(1);
  int bits = exponent.numBits();
  for (int i = 1; i < bits; ++i) {
    base = base.modMulRecip(base, m, recip, recipSize);
    if (exponent.testBit(i)) result = result.modMulRecip(base, m, recip, recipSize);
  }
  return result;
}

int BigInteger::compare(const BigInteger& b) const {
  // The negative side is smaller when signs differ. Otherwise word counts decide first, which
  // relies on the value being trimmed, then words from the top, and the result is flipped for two
  // negatives.
  if (negative_ != b.negative_) return negative_ ? -1 : 1;
  int magnitude = 0;
  if (length_ != b.length_) {
    magnitude = length_ < b.length_ ? -1 : 1;
  } else {
    for (size_t i = length_; i > 0; --i) {
      if (words_[i - 1] != b.words_[i - 1]) {
        magnitude = words_[i - 1] < b.words_[i - 1] ? -1 : 1;
        break;
      }
    }
  }
  return negative_ ? -magnitude : magnitude;
}

int BigInteger::numBits() const {
  if (length_ == 0) return 0;
  // Words {0, 1} give 32 + 1 = 33 bits.
  return 32 * (length_ - 1) + (32 - __builtin_clz(words_[length_ - 1]));
}

bool BigInteger::testBit(int bit) const {
  if (bit < 0) return false;
  size_t i = static_cast<size_t>(bit) / 32;
  return i < length_ && ((words_[i] >> (bit % 32)) & 1u) != 0;
}

void BigInteger::toBytes(std::string& out) const {
  out.clear();
  int n = numBytes();
  if (n == 0) {
    out.push_back('\0');
    return;
  }
  out.reserve(static_cast<size_t>(n) + 1);
  for (int i = n; i > 0; --i) {
    size_t byte = static_cast<size_t>(i - 1);
    out.push_back(static_cast<char>(words_[byte / 4] >> (8 * (byte % 4))));
  }
  // A leading zero byte is added when the top bit is set, so 128 gives {0x00, 0x80}; zero gives a
  // single zero byte.
  if (static_cast<unsigned char>(out[0]) & 0x80) out.insert(out.begin(), '\0');
}

void BigInteger::shiftRight(int bits) {
  if (bits <= 0 || length_ == 0) return;
  size_t whole = static_cast<size_t>(bits) / 32;
  unsigned rest = static_cast<unsigned>(bits) % 32;
  // A shift of at least the whole length leaves zero.
  if (whole >= length_) {
    setZero();
    return;
  }
  size_t n = length_ - whole;
  for (size_t i = 0; i < n; ++i) {
    uint32_t low = words_[i + whole] >> rest;
    uint32_t high = (rest != 0 && i + whole + 1 < length_) ? words_[i + whole + 1] << (32 - rest) : 0;
    words_[i] = low | high;
  }
  length_ = static_cast<uint16_t>(n);
  normalize();
}

void BigInteger::shiftLeft(int bits) {
  if (bits <= 0 || length_ == 0) return;
  size_t whole = static_cast<size_t>(bits) / 32;
  unsigned rest = static_cast<unsigned>(bits) % 32;
  size_t oldLength = length_;
  // One extra word catches the bits shifted out of the top. At the cap it is dropped only when it
  // would be zero; otherwise the shift throws.
  size_t n = oldLength + whole + 1;
  if (n > kMaxWords + 1) throw ArithmeticException("BigInteger: value exceeds 65535 words");
  if (n > kMaxWords) {
    uint32_t top = rest != 0 ? words_[oldLength - 1] >> (32 - rest) : 0;
    if (top != 0) throw ArithmeticException("BigInteger: value exceeds 65535 words");
    n = kMaxWords;
  }
  setLength(n);
  // Words are written from the top down, so each source word is read before it is overwritten.
  for (size_t i = n; i > 0; --i) {
    size_t dst = i - 1;
    uint32_t value = 0;
    if (dst >= whole) {
      size_t src = dst - whole;
      if (src < oldLength) value = words_[src] << rest;
      if (rest != 0 && src >= 1 && src - 1 < oldLength) value |= words_[src - 1] >> (32 - rest);
    }
    words_[dst] = value;
  }
  normalize();
}

void BigInteger::setBit(int bit) {
  if (bit < 0) return;
  size_t i = static_cast<size_t>(bit) / 32;
  // Sets the bit only within the current length and never grows the value.
  if (i < length_) words_[i] |= 1u << (bit % 32);
}

void BigInteger::fromBytes(const void* data, size_t length) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // Leading zero bytes are skipped, so the padding byte from toBytes reads back to the same value;
  // the result is always non-negative.
  while (length > 0 && *bytes == 0) {
    ++bytes;
    --length;
  }
  size_t words = (length + 3) / 4;
  if (words > kMaxWords) throw ArithmeticException("fromBytes: value exceeds 65535 words");
  reserve(words, false);
  for (size_t i = 0; i < words; ++i) words_[i] = 0;
  for (size_t i = 0; i < length; ++i) {
    size_t fromEnd = length - 1 - i;
    // Bytes are big-endian: the last byte lands in the low byte of word 0.
    words_[fromEnd / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (fromEnd % 4));
  }
  length_ = static_cast<uint16_t>(words);
  negative_ = 0;
}

}  // namespace QAVAPI
