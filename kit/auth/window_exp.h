// Left-to-right sliding-window exponentiation over any modular form that
// offers n-limb MulMod and SqrMod; the table holds the odd powers.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

#include "kit/auth/limbs.h"

namespace QAVAPI {

// Window width for an exponent of this many bits.
inline int ExpWindowBits(size_t exponentBits) {
  if (exponentBits <= 16) return 1;
  if (exponentBits <= 64) return 3;
  if (exponentBits <= 256) return 4;
  if (exponentBits <= 1024) return 5;
  return 6;
}

// base^e for e > 0, with base (n limbs, reduced) and the result in the
// modulus's own form.
template <typename Modulus>
std::vector<limbs::Limb> WindowExp(Modulus& modulus, size_t n, const limbs::Limb* base, const limbs::Limb* e,
                                   size_t en) {
  using limbs::Limb;
  size_t eBits = limbs::BitLength(e, en);
  int w = ExpWindowBits(eBits);
  size_t tableSize = size_t{1} << (w - 1);
  // table[i] = base^(2i+1)
  std::vector<Limb> table(tableSize * n, 0);
  std::copy(base, base + n, table.begin());
  std::vector<Limb> square(n), acc(n), tmp(n);
  if (tableSize > 1) {
    modulus.SqrMod(square.data(), table.data());
    for (size_t i = 1; i < tableSize; ++i) modulus.MulMod(&table[i * n], &table[(i - 1) * n], square.data());
  }
  bool started = false;
  size_t i = eBits;
  while (i > 0) {
    size_t top = i - 1;
    if (!limbs::TestBit(e, en, top)) {
      modulus.SqrMod(tmp.data(), acc.data());
      std::swap(acc, tmp);
      i = top;
      continue;
    }
    // The longest window of at most w bits from top that ends in a 1.
    size_t low = top + 1 >= static_cast<size_t>(w) ? top + 1 - static_cast<size_t>(w) : 0;
    while (!limbs::TestBit(e, en, low)) ++low;
    size_t value = 0;
    for (size_t b = top + 1; b > low; --b) value = (value << 1) | (limbs::TestBit(e, en, b - 1) ? 1 : 0);
    const Limb* entry = &table[(value >> 1) * n];
    if (started) {
      for (size_t s = low; s <= top; ++s) {
        modulus.SqrMod(tmp.data(), acc.data());
        std::swap(acc, tmp);
      }
      modulus.MulMod(tmp.data(), acc.data(), entry);
      std::swap(acc, tmp);
    } else {
      std::copy(entry, entry + n, acc.begin());
      started = true;
    }
    i = low;
  }
  return acc;
}

}  // namespace QAVAPI
