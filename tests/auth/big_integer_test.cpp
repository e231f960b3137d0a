/*
 * Runs differential tests of BigInteger against GMP: operands are drawn as GMP integers, converted
 * with ToBig, run through the kit's arithmetic and converted back with ToMpz. Results are compared
 * mostly as hex strings so a mismatch prints readably. Sizes are counted in 32-bit words and
 * straddle several word-count boundaries. Each test draws from its own generator seeded with a
 * constant, so every run sees the same numbers. Later tables pin down behaviour GMP has no
 * counterpart for: byte encoding, exponent zero, negative operands, bit setting, exception texts,
 * the word limit, inline storage and random construction.
 */
#include "kit/auth/big_integer.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/auth/md5_random.h"
#include "tests/auth/gmp_convert.h"

using QAVAPI::ArithmeticException;
using QAVAPI::BigInteger;
using qavtest::ToBig;
using qavtest::ToMpz;

namespace {

// Operands of exactly `words` 32-bit words, drawn with long runs of ones
// and zeros so carries and borrows travel far.
class Operands {
 public:
  // Uses a Mersenne Twister seeded with a constant, so a failing case reproduces from run to run.
  Operands() {
    gmp_randinit_mt(state_);
    gmp_randseed_ui(state_, 4242);
  }
  ~Operands() { gmp_randclear(state_); }
  mpz_class Words(unsigned words) {
    mpz_class v;
    // Alternates between rrandomb, which gives long runs of set and clear bits, and urandomb,
    // which gives uniform bits.
    if (toggle_++ % 2 == 0) {
      mpz_rrandomb(v.get_mpz_t(), state_, 32 * words);
    } else {
      mpz_urandomb(v.get_mpz_t(), state_, 32 * words);
    }
    // Setting the top bit makes each value exactly 32 times words bits long, so the size under
    // test is never smaller than asked for.
    mpz_setbit(v.get_mpz_t(), 32 * words - 1);
    return v;
  }
  mpz_class Below(const mpz_class& n) {
    mpz_class v;
    // Draws uniformly from [0, n), for operands already reduced modulo n.
    mpz_urandomm(v.get_mpz_t(), state_, n.get_mpz_t());
    return v;
  }

 private:
  gmp_randstate_t state_;
  unsigned toggle_ = 0;
};

// Includes small sizes, sizes around 16, 32 and 64 words, and one past each of these.
const std::vector<unsigned> kSizes = {1, 2, 3, 4, 15, 16, 17, 33, 64, 65};

std::string Hex(const mpz_class& v) { return v.get_str(16); }

// Divides 2 raised to twice the bit length of m by m and rounds down. For m = 7, three bits, this
// is 2^6 / 7 = 9; for m = 1 it is 4, the value the quirks table expects.
mpz_class Reciprocal(const mpz_class& m) {
  mpz_class power = mpz_class(1) << static_cast<unsigned>(2 * mpz_sizeinbase(m.get_mpz_t(), 2));
  return power / m;
}

TEST(BigIntegerDifferential, MultiplyMatchesGmp) {
  Operands ops;
  for (unsigned an : kSizes) {
    for (unsigned bn : kSizes) {
      for (int round = 0; round < 3; ++round) {
        mpz_class a = ops.Words(an), b = ops.Words(bn);
        BigInteger product;
        // The product goes to a separate object because multiply refuses a result that aliases
        // either operand, as ExceptionTexts shows.
        BigInteger::multiply(product, ToBig(a), ToBig(b));
        ASSERT_EQ(Hex(ToMpz(product)), Hex(a * b)) << an << "x" << bn;
      }
    }
  }
}

TEST(BigIntegerDifferential, DeepRecursionAndUnevenSplits) {
  Operands ops;
  for (unsigned an : {128u, 200u, 257u, 513u}) {
    for (unsigned bn : {33u, 64u, 127u, an}) {
      mpz_class a = ops.Words(an), b = ops.Words(bn);
      BigInteger product, square;
      BigInteger::multiply(product, ToBig(a), ToBig(b));
      ASSERT_EQ(Hex(ToMpz(product)), Hex(a * b)) << an << "x" << bn;
      BigInteger::multiply(square, ToBig(a), ToBig(a));
      ASSERT_EQ(Hex(ToMpz(square)), Hex(a * a)) << an;
    }
  }
}

TEST(BigIntegerDifferential, SquareAndSignedProducts) {
  Operands ops;
  for (unsigned n : kSizes) {
    mpz_class a = ops.Words(n);
    BigInteger big = ToBig(a), square;
    // The second operand is a copy, so the two inputs are distinct objects holding equal values,
    // which multiply accepts.
    BigInteger::multiply(square, big, BigInteger(big));
    EXPECT_EQ(Hex(ToMpz(square)), Hex(a * a)) << n;
    // Subtracting from zero negates, so the signed product must come out negative with the full
    // magnitude.
    BigInteger negative = BigInteger::zero.sub(big), product;
    BigInteger::multiply(product, negative, big);
    EXPECT_EQ(ToMpz(product), -(a * a)) << n;
  }
}

TEST(BigIntegerDifferential, DivideAndReduceMatchGmp) {
  Operands ops;
  for (unsigned an : kSizes) {
    for (unsigned bn : kSizes) {
      mpz_class a = ops.Words(an), b = ops.Words(bn);
      BigInteger q, r;
      BigInteger::divide(q, r, ToBig(a), ToBig(b));
      // GMP truncates toward zero, which for these positive operands gives the ordinary quotient
      // and remainder.
      mpz_class eq = a / b, er = a % b;
      ASSERT_EQ(Hex(ToMpz(q)), Hex(eq)) << an << "/" << bn;
      ASSERT_EQ(Hex(ToMpz(r)), Hex(er)) << an << "/" << bn;
      EXPECT_EQ(Hex(ToMpz(ToBig(a).mod(ToBig(b)))), Hex(er));
      // A negative dividend reduces to m minus the remainder of its magnitude.
      mpz_class negMod = er == 0 ? mpz_class(0) : mpz_class(b - er);
      // With a = 15 and b = 7 the remainder is 1 and -15 reduces to 6; an exact multiple gives 0,
      // not b.
      EXPECT_EQ(Hex(ToMpz(ToBig(-a).mod(ToBig(b)))), Hex(negMod));
    }
  }
}

TEST(BigIntegerDifferential, GcdAndInverseMatchGmp) {
  Operands ops;
  for (unsigned an : kSizes) {
    for (unsigned bn : kSizes) {
      mpz_class a = ops.Words(an), b = ops.Words(bn);
      mpz_class g;
      mpz_gcd(g.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
      ASSERT_EQ(Hex(ToMpz(ToBig(a).gcd(ToBig(b)))), Hex(g)) << an << "," << bn;
      // Shared powers of two exercise the counted halvings.
      mpz_class a2 = a << 37, b2 = b << 5;
      // a2 and b2 share at least the factor 2^5, the smaller of the two shifts.
      mpz_gcd(g.get_mpz_t(), a2.get_mpz_t(), b2.get_mpz_t());
      ASSERT_EQ(Hex(ToMpz(ToBig(a2).gcd(ToBig(b2)))), Hex(g));

      // Setting the lowest bit makes the modulus odd. A modulus of 1 and pairs with no inverse are
      // skipped because GMP has nothing to compare.
      mpz_class m = b | 1;
      if (m == 1) continue;
      mpz_class inverse;
      if (mpz_invert(inverse.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t()) == 0) continue;
      ASSERT_EQ(Hex(ToMpz(ToBig(a).inverseModN(ToBig(m)))), Hex(inverse)) << an << "," << bn;
    }
  }
}

TEST(BigIntegerDifferential, ReciprocalAndBarrettMatchGmp) {
  Operands ops;
  for (unsigned n : kSizes) {
    for (int round = 0; round < 4; ++round) {
      mpz_class m = ops.Words(n);
      int size = 0;
      BigInteger recip = ToBig(m).reciprocal(size);
      ASSERT_EQ(Hex(ToMpz(recip)), Hex(Reciprocal(m))) << n;
      // The size written back is one more than the bit length of m, and the Barrett calls below
      // take it unchanged together with the reciprocal.
      ASSERT_EQ(size, static_cast<int>(mpz_sizeinbase(m.get_mpz_t(), 2)) + 1);
      mpz_class a = ops.Below(m), b = ops.Below(m);
      // Both operands are below m, the range the reciprocal reduction receives here.
      BigInteger r = ToBig(a).modMulRecip(ToBig(b), ToBig(m), recip, size);
      ASSERT_EQ(Hex(ToMpz(r)), Hex(a * b % m)) << n;
      // The largest operands, where the estimate is furthest off.
      mpz_class top = m - 1;
      r = ToBig(top).modMulRecip(ToBig(top), ToBig(m), recip, size);
      ASSERT_EQ(Hex(ToMpz(r)), Hex(top * top % m)) << n;
    }
  }
}

TEST(BigIntegerDifferential, ModExpMatchesGmp) {
  Operands ops;
  for (unsigned n : kSizes) {
    // Uses exponents of one word, seven words and the modulus's own size.
    for (unsigned en : {1u, 7u, n}) {
      mpz_class m = ops.Words(n);
      if (en == 1 && n == 65) m |= 1;  // odd and even moduli both appear
      // The base is one word longer than the modulus, so modExp must reduce a base above m.
      mpz_class a = ops.Words(n + 1), e = ops.Words(en);
      int size = 0;
      BigInteger recip = ToBig(m).reciprocal(size);
      mpz_class expected;
      mpz_powm(expected.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
      BigInteger result = ToBig(a).modExp(ToBig(e), ToBig(m), recip, size);
      ASSERT_EQ(Hex(ToMpz(result)), Hex(expected)) << n << " words, exponent " << en;
    }
  }
}

TEST(BigIntegerDifferential, ModExpAtTheEdgesOfTheQuotientEstimate) {
  // All-ones moduli and bases just below them give the largest products,
  // where the reduction's estimate of the quotient is furthest off.
  std::vector<mpz_class> moduli;
  // 2049 bits is one bit past a whole number of words.
  for (unsigned bits : {64u, 128u, 192u, 1024u, 2048u, 2049u}) {
    mpz_class ones = (mpz_class(1) << bits) - 1;
    moduli.push_back(ones);
    moduli.push_back(ones - 2);
    // Three shapes per size: all ones, all ones less two, and the top bit plus the lowest bit.
    moduli.push_back((mpz_class(1) << (bits - 1)) + 1);
  }
  for (const mpz_class& m : moduli) {
    int size = 0;
    BigInteger recip = ToBig(m).reciprocal(size);
    for (const mpz_class& a : {mpz_class(m - 1), mpz_class(m - 2), mpz_class(m >> 1)}) {
      // Exponent m - 1 has as many bits as the modulus, so the run takes the full number of
      // squarings.
      mpz_class e = m - 1, expected;
      mpz_powm(expected.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
      ASSERT_EQ(Hex(ToMpz(ToBig(a).modExp(ToBig(e), ToBig(m), recip, size))), Hex(expected)) << Hex(m);
    }
  }
}

TEST(BigIntegerDifferential, SmallExponentsCoverEveryWindowPath) {
  Operands ops;
  mpz_class m = ops.Words(17), a = ops.Below(m);
  int size = 0;
  BigInteger recip = ToBig(m).reciprocal(size);
  // Exponents with one bit, a few bits, powers of two and their neighbours, up to a full 32-bit
  // word of ones.
  for (unsigned long e : {1ul, 2ul, 3ul, 4ul, 5ul, 16ul, 17ul, 31ul, 32ul, 33ul, 255ul, 256ul, 0x10001ul, 0xFFFFFFFFul}) {
    mpz_class expected;
    mpz_powm_ui(expected.get_mpz_t(), a.get_mpz_t(), e, m.get_mpz_t());
    BigInteger result = ToBig(a).modExp(ToBig(mpz_class(e)), ToBig(m), recip, size);
    EXPECT_EQ(Hex(ToMpz(result)), Hex(expected)) << e;
  }
}

// Random bases and exponents on both exponentiation paths, odd moduli in
// Montgomery form and even ones by the reciprocal: one limb, whole limbs,
// a bit past them, and sizes where squares go through Karatsuba; bases
// above the modulus and the exponents 0, 1 and 2.
TEST(BigIntegerDifferential, ModExpBothFormsMatchGmp) {
  Operands ops;
  for (unsigned words : {1u, 2u, 3u, 4u, 63u, 64u, 65u, 96u, 97u, 128u, 192u}) {
    for (bool odd : {true, false}) {
      mpz_class m = ops.Words(words);
      if (odd) {
        m |= 1;
      } else {
        mpz_clrbit(m.get_mpz_t(), 0);
      }
      int size = 0;
      BigInteger big = ToBig(m), recip = big.reciprocal(size);
      // Above 64 words the exponent is held at 8 words; smaller moduli get an exponent of their
      // own size.
      unsigned exponentWords = words > 64 ? 8 : words;
      // Bases include 0, values around m and a base one word longer than m, so bases at and above
      // the modulus are reduced.
      std::vector<mpz_class> bases = {0, 1, m - 1, m, m + 1, ops.Words(words + 1), ops.Below(m)};
      // Words(1) | 1 is an odd one-word exponent.
      std::vector<mpz_class> exponents = {0, 1, 2, ops.Words(exponentWords), ops.Words(1) | 1};
      for (const mpz_class& a : bases) {
        for (const mpz_class& e : exponents) {
          mpz_class expected;
          mpz_powm(expected.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
          if (e == 0) expected = 1;  // 1 even modulo 1, as the kit has it
          ASSERT_EQ(Hex(ToMpz(ToBig(a).modExp(ToBig(e), big, recip, size))), Hex(expected))
              << words << " words, odd " << odd << ", base " << Hex(a) << ", exponent " << Hex(e);
        }
      }
    }
  }
}

// The extended Euclid as the kit defines it, signs and all, also where no
// inverse exists: the last coefficient of this, plus m once if negative.
mpz_class PlainInverse(const mpz_class& a, const mpz_class& m) {
  // Tracks the remainders r0, r1 and the coefficients of a only. For a = 3 and m = 7 the quotients
  // are 2 and 3, t0 ends at -2 and the result is 5. For a = 10 extra steps with quotients 0 and 1
  // come first, and the result is also 5.
  mpz_class r0 = m, r1 = a, t0 = 0, t1 = 1;
  while (r1 != 0) {
    mpz_class q = r0 / r1;
    mpz_class r = r0 - q * r1, t = t0 - q * t1;
    r0 = r1;
    r1 = r;
    t0 = t1;
    t1 = t;
  }
  return t0 < 0 ? mpz_class(t0 + m) : t0;
}

// Shortcut steps on the leading bits must be exactly the plain ones:
// coprime pairs against GMP's inverse, pairs with a common factor and
// values above the modulus against the plain algorithm.
TEST(BigIntegerDifferential, InverseTakesThePlainEuclidSteps) {
  Operands ops;
  for (unsigned words : {1u, 2u, 3u, 5u, 64u, 65u, 130u}) {
    for (int round = 0; round < 6; ++round) {
      // The modulus is odd and a lies below it. GMP is consulted only when it reports an inverse.
      mpz_class m = ops.Words(words) | 1, a = ops.Below(m);
      mpz_class inverse;
      if (mpz_invert(inverse.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t()) != 0) {
        ASSERT_EQ(Hex(ToMpz(ToBig(a).inverseModN(ToBig(m)))), Hex(inverse)) << words;
      }
      mpz_class factor = ops.Words(1 + round % 3);
      // a * factor can share a factor with the modulus, while m + a and a + 3m lie above it.
      for (const mpz_class& x : {mpz_class(a * factor), mpz_class(m + a), mpz_class(a + 3 * m)}) {
        // Even rounds multiply the modulus by the factor, so a * factor and the modulus share it.
        // Odd rounds keep m.
        mpz_class mm = round % 2 == 0 ? mpz_class(m * factor) : m;
        ASSERT_EQ(ToMpz(ToBig(x).inverseModN(ToBig(mm))), PlainInverse(x, mm)) << words << " " << Hex(x);
      }
    }
  }
  // A 2048-bit modulus, the size of the service key.
  mpz_class m = ops.Words(64) | 1;
  for (int round = 0; round < 20; ++round) {
    mpz_class a = ops.Below(m), inverse;
    if (mpz_invert(inverse.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t()) == 0) continue;
    ASSERT_EQ(Hex(ToMpz(ToBig(a).inverseModN(ToBig(m)))), Hex(inverse));
  }
}

TEST(BigIntegerDifferential, BytesRoundTrip) {
  Operands ops;
  for (unsigned n : kSizes) {
    mpz_class a = ops.Words(n);
    std::string bytes;
    ToBig(a).toBytes(bytes);
    std::string expected = qavtest::ToMinimalBytes(a);
    // The kit writes a zero byte before a leading byte whose top bit is set, so the expectation
    // gains one there.
    if (static_cast<unsigned char>(expected[0]) & 0x80) expected.insert(expected.begin(), '\0');
    EXPECT_EQ(bytes, expected) << n;
    // Three leading zero bytes are ignored when reading back.
    EXPECT_EQ(BigInteger(std::string(3, '\0') + bytes).compare(ToBig(a)), 0);
    EXPECT_EQ(ToBig(a).numBits(), static_cast<int>(mpz_sizeinbase(a.get_mpz_t(), 2)));
  }
}

TEST(BigIntegerDifferential, AddSubtractCompareWithSigns) {
  Operands ops;
  for (unsigned an : kSizes) {
    for (unsigned bn : {1u, 4u, 17u, 65u}) {
      mpz_class a = ops.Words(an), b = ops.Words(bn);
      for (int signs = 0; signs < 4; ++signs) {
        mpz_class x = (signs & 1) ? mpz_class(-a) : a, y = (signs & 2) ? mpz_class(-b) : b;
        EXPECT_EQ(ToMpz(ToBig(x).add(ToBig(y))), x + y);
        EXPECT_EQ(ToMpz(ToBig(x).sub(ToBig(y))), x - y);
        int expected = x < y ? -1 : (x > y ? 1 : 0);
        EXPECT_EQ(ToBig(x).compare(ToBig(y)), expected);
      }
      EXPECT_TRUE(ToBig(a).sub(ToBig(a)).isZero());
      EXPECT_FALSE(ToBig(a).sub(ToBig(a)).isNegative());
    }
  }
}

TEST(BigIntegerDifferential, ShiftsMatchGmp) {
  Operands ops;
  for (unsigned n : kSizes) {
    mpz_class a = ops.Words(n);
    // Shifts by zero, around one and two words, and just below and just past the whole width,
    // where a right shift leaves nothing.
    for (int bits : {0, 1, 31, 32, 33, 64, 100, 32 * static_cast<int>(n) - 1, 32 * static_cast<int>(n) + 5}) {
      BigInteger right = ToBig(a), left = ToBig(a);
      right.shiftRight(bits);
      left.shiftLeft(bits);
      EXPECT_EQ(Hex(ToMpz(right)), Hex(a >> static_cast<unsigned>(bits))) << n << " >> " << bits;
      EXPECT_EQ(Hex(ToMpz(left)), Hex(a << static_cast<unsigned>(bits))) << n << " << " << bits;
    }
  }
}

struct ByteCase {
  std::vector<unsigned char> in;
  std::vector<unsigned char> out;
  int value;
};

TEST(BigIntegerBytes, ConversionTable) {
  // Input bytes are big-endian with leading zeros ignored. Output is minimal, except that zero is
  // written as one 0x00 byte and a set top bit gains a leading 0x00, as 0x80 shows.
  const ByteCase cases[] = {
      {{}, {0x00}, 0},
      {{0x00}, {0x00}, 0},
      {{0x00, 0x00, 0x01}, {0x01}, 1},
      {{0x80}, {0x00, 0x80}, 128},
      {{0x7f}, {0x7f}, 127},
      {{0x01, 0x00}, {0x01, 0x00}, 256},
      {{0x00, 0xff, 0xff}, {0x00, 0xff, 0xff}, 65535},
  };
  for (const ByteCase& c : cases) {
    BigInteger v(std::string(c.in.begin(), c.in.end()));
    EXPECT_EQ(v.compare(BigInteger(c.value)), 0);
    std::string bytes;
    v.toBytes(bytes);
    EXPECT_EQ(bytes, std::string(c.out.begin(), c.out.end()));
  }
  std::string bytes;
  BigInteger(-128).toBytes(bytes);
  EXPECT_EQ(bytes, std::string("\x00\x80", 2)) << "negative values are written as their magnitude";
}

TEST(BigIntegerQuirks, Table) {
  int size = 0;
  BigInteger one(1), seven(7);
  BigInteger recipOne = one.reciprocal(size);
  // For 1 the reciprocal is 2^2 / 1 = 4 and the size is 2, one more than its single bit.
  EXPECT_EQ(recipOne.compare(BigInteger(4)), 0);
  EXPECT_EQ(size, 2);
  // exponent 0 gives 1, even modulo 1; exponent 1 modulo 1 gives 0
  EXPECT_EQ(BigInteger(5).modExp(BigInteger(0), one, recipOne, size).compare(one), 0);
  EXPECT_EQ(BigInteger(5).modExp(BigInteger(1), one, recipOne, size).compare(BigInteger(0)), 0);
  EXPECT_EQ(BigInteger(5).modExp(BigInteger(2), one, recipOne, size).compare(BigInteger(0)), 0);
  BigInteger recipSeven = seven.reciprocal(size);
  // Zero to the power zero modulo 7 is also 1.
  EXPECT_EQ(BigInteger(0).modExp(BigInteger(0), seven, recipSeven, size).compare(one), 0);
  EXPECT_EQ(BigInteger(12).gcd(BigInteger(18)).compare(BigInteger(6)), 0);
  // The gcd of zero and a value is that value.
  EXPECT_EQ(BigInteger(0).gcd(BigInteger(18)).compare(BigInteger(18)), 0);
  EXPECT_EQ(BigInteger(3).inverseModN(seven).compare(BigInteger(5)), 0);
  // 10 is first reduced to 3 modulo 7, so its inverse is 5, since 3 * 5 = 15 = 2 * 7 + 1.
  EXPECT_EQ(BigInteger(10).inverseModN(seven).compare(BigInteger(5)), 0);
  // The reduction of a negative multiple is 0, never m.
  EXPECT_EQ(BigInteger(-14).mod(seven).compare(BigInteger(0)), 0);
  EXPECT_EQ(BigInteger(-15).mod(seven).compare(BigInteger(6)), 0);
  // 15 modulo -7 gives 1, the remainder modulo 7.
  EXPECT_EQ(BigInteger(15).mod(BigInteger(-7)).compare(BigInteger(1)), 0);
  BigInteger zero;
  zero.setBit(0);
  EXPECT_TRUE(zero.isZero()) << "setBit never lengthens a value";
  BigInteger four(4);
  four.setBit(0);
  // Bit 40 lies beyond the value's single word and is ignored, while bit 0 turns 4 into 5.
  four.setBit(40);
  EXPECT_EQ(four.compare(BigInteger(5)), 0);
  EXPECT_EQ(BigInteger(-3).compare(BigInteger(2)), -1);
  // compare is signed: -3 is below both 2 and -2.
  EXPECT_EQ(BigInteger(-3).compare(BigInteger(-2)), -1);
  // Zero takes no bytes; 256 needs two.
  EXPECT_EQ(BigInteger(0).numBytes(), 0);
  EXPECT_EQ(BigInteger(256).numBytes(), 2);
}

// Fails the test if fn returns normally. An exception of any other type is not caught here and
// leaves the call.
void ExpectThrows(const std::function<void()>& fn, const std::string& text) {
  try {
    fn();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const ArithmeticException& e) {
    // message() and what() must both carry the expected text.
    EXPECT_EQ(e.message(), text);
    EXPECT_STREQ(e.what(), text.c_str());
  }
}

TEST(BigIntegerFailures, ExceptionTexts) {
  BigInteger a(12), b(5), zero;
  int size = 0;
  ExpectThrows([&] { a.mod(zero); }, "div: Divide by zero");
  ExpectThrows([&] { zero.reciprocal(size); }, "div: Divide by zero");
  ExpectThrows([&] {
    BigInteger q, r;
    BigInteger::divide(q, r, a, zero);
  }, "div: Divide by zero");
  // inverseModN refuses a negative value and a negative modulus alike.
  ExpectThrows([&] { BigInteger(-3).inverseModN(BigInteger(7)); }, "inverseModN");
  ExpectThrows([&] { BigInteger(3).inverseModN(BigInteger(-7)); }, "inverseModN");
  // Using an operand as the result is refused whichever operand it is, and reduce likewise refuses
  // a result that is the modulus.
  ExpectThrows([&] { BigInteger::multiply(a, a, b); }, "Result must not be either Parameter (a or b)");
  ExpectThrows([&] { BigInteger::multiply(b, a, b); }, "Result must not be either Parameter (a or b)");
  ExpectThrows([&] { BigInteger::reduce(a, a, b); }, "Result must not be the same object as m");
  // A reciprocal that does not belong to m needs too many subtractions.
  BigInteger m(1000003);
  BigInteger wrong(1);
  ExpectThrows([&] { BigInteger(999999).modMulRecip(BigInteger(999998), m, wrong, m.numBits() + 1); }, "modMulRecip");
  // modExp reaches the same check through its multiplications, so it throws with the same text.
  ExpectThrows([&] { BigInteger(999999).modExp(BigInteger(3), m, wrong, m.numBits() + 1); }, "modMulRecip");
}

TEST(BigIntegerFailures, LengthLimitThrowsInsteadOfWrapping) {
  // One byte more than four bytes for each of kMaxWords words is refused while reading; exactly
  // that many bytes is accepted.
  std::string tooLong(4 * BigInteger::kMaxWords + 1, '\x01');
  ExpectThrows([&] { BigInteger v(tooLong); }, "fromBytes: value exceeds 65535 words");
  BigInteger largest(std::string(4 * BigInteger::kMaxWords, '\xff'));
  EXPECT_EQ(largest.wordCount(), BigInteger::kMaxWords);
  // Adding 1 to a value with all ones in every word would carry into a new word.
  ExpectThrows([&] { largest.add(BigInteger(1)); }, "BigInteger: value exceeds 65535 words");
  BigInteger big = largest;
  ExpectThrows([&] { big.shiftLeft(1); }, "BigInteger: value exceeds 65535 words");
  // Squaring 40000 words would need about 80000 words, past the limit. The reciprocal, which works
  // with twice the bit length, fails the same way.
  BigInteger half(std::string(4 * 40000, '\x7f'));
  ExpectThrows([&] {
    BigInteger product;
    BigInteger::multiply(product, half, half);
  }, "BigInteger: value exceeds 65535 words");
  int size = 0;
  ExpectThrows([&] { half.reciprocal(size); }, "BigInteger: value exceeds 65535 words");
}

TEST(BigIntegerStorage, InlineUpTo128BitsThenHeapWithSpareWords) {
  // Sixteen bytes, four words, fit inline. Seventeen bytes need five words and go to the heap with
  // sixteen spare words.
  BigInteger small(std::string(16, '\xff'));
  EXPECT_FALSE(small.onHeapForTest());
  BigInteger large(std::string(17, '\xff'));
  EXPECT_TRUE(large.onHeapForTest());
  EXPECT_EQ(large.capacityForTest(), 5u + 16u);
  BigInteger copy = large;
  EXPECT_EQ(copy.compare(large), 0);
  copy = small;
  EXPECT_EQ(copy.compare(small), 0);
}

TEST(BigIntegerRandom, SizeOfRandomValues) {
  QAVAPI::MD5Random random(std::string(16, 'k'));
  bool sawHighBit9 = false;
  for (int i = 0; i < 400; ++i) {
    // Constructing from a bit count gives a value below 2 to that power, and 0 bits gives zero.
    BigInteger eight(8, random), nine(9, random), zero(0, random);
    EXPECT_LE(eight.compare(BigInteger(255)), 0);
    EXPECT_LE(nine.compare(BigInteger(511)), 0);
    EXPECT_TRUE(zero.isZero());
    // 9 bits take two bytes, with only the lowest bit of the first kept. Across 400 draws that bit
    // must be set at least once.
    sawHighBit9 |= nine.testBit(8);
  }
  EXPECT_TRUE(sawHighBit9) << "the first byte keeps one bit for 9 bits";
  // The bytes come straight from the generator, big-endian.
  QAVAPI::MD5Random a(std::string(16, 's')), b(std::string(16, 's'));
  std::string bytes(3, '\0');
  b.Fill(bytes);
  // 20 bits take three bytes, two full ones and four bits of the first, so the top byte is masked
  // to 0x0f before the comparison.
  bytes[0] = static_cast<char>(bytes[0] & 0x0f);
  EXPECT_EQ(BigInteger(20, a).compare(BigInteger(bytes)), 0);
}

}  // namespace
