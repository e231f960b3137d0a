// A modulus with its Barrett reciprocal, for exponentiation on limbs.
// Built only when the reciprocal really is floor(2^(2k) / m): then every
// product reduces exactly to its remainder, so the quotient estimate may
// use cheaper partial products and the power a sliding window.
#pragma once
#include <cstddef>
#include <vector>

#include "kit/auth/limbs.h"

namespace QAVAPI {

class BarrettModulus {
 public:
  using Limb = limbs::Limb;

  BarrettModulus(const Limb* m, size_t mn, const Limb* recip, size_t rn);
  // False when m is 0 or recip is not the reciprocal of m.
  bool valid() const { return valid_; }

  // base^e mod m for base < m and e > 0.
  std::vector<Limb> Exp(const Limb* base, size_t bn, const Limb* e, size_t en);

  // n-limb products reduced to their remainders.
  void MulMod(Limb* out, const Limb* x, const Limb* y);
  void SqrMod(Limb* out, const Limb* x);

 private:
  void Reduce(Limb* out, const Limb* t);

  bool valid_ = false;
  size_t n_ = 0;   // limbs of m
  size_t k_ = 0;   // bits of m
  size_t rn_ = 0;  // limbs of the reciprocal
  std::vector<Limb> m_, recip_;
  std::vector<Limb> product_, high_, quotient_, qShort_, qm_, rest_, scratch_;
};

}  // namespace QAVAPI
