// The kit's generator of random bytes: a stream of MD5 blocks over a seed.
// The seed mixes the operating system's entropy with the machine state
// (generator count, disk, tick count, clock), so secrets drawn from it
// cannot be guessed from the time a login happened.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/auth/md5_digest.h"

namespace QAVAPI {

class MD5Random {
 public:
  MD5Random();
  // Tests: a generator whose 16-byte seed is given, so its stream is known.
  explicit MD5Random(const std::string& seed);

  // Overwrites every byte of bytes with the next bytes of the stream.
  int Fill(std::string& bytes);
  int Fill(void* data, int length);

  const std::string& SeedForTest() const { return seed_; }

 private:
  void NextBlock();

  std::string seed_;
  MD5Digest digest_;
  std::string block_;
  uint32_t position_ = 16;
  uint64_t counter_ = 0;
};

}  // namespace QAVAPI
