#include "kit/auth/md5_random.h"

#include <sys/random.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/interlocked.h"
#include "platform/tick.h"

namespace QAVAPI {
namespace {

std::atomic<int32_t> g_generatorCount{0};

// 100 ns intervals since 1601-01-01, the system time as a file time.
uint64_t FileTimeNow() {
  constexpr uint64_t kEpochDifference = 116444736000000000ull;
  auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100;
  return kEpochDifference + static_cast<uint64_t>(units);
}

// The larger of the free and used space of the current drive, in bytes, as
// a 32-bit product (it wraps, as the cluster arithmetic always did).
uint32_t DriveSpaceMix() {
  struct statvfs fs;
  if (statvfs(".", &fs) != 0) return 0;
  uint32_t freeClusters = static_cast<uint32_t>(fs.f_bfree);
  uint32_t usedClusters = static_cast<uint32_t>(fs.f_blocks - fs.f_bfree);
  return std::max(freeClusters, usedClusters) * static_cast<uint32_t>(fs.f_frsize);
}

void AppendLE64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Bytes from the kernel's generator; fewer (possibly none) only when the
// kernel refuses, in which case the machine state still seeds the stream.
void AppendSystemEntropy(std::string& out) {
  unsigned char buf[32];
  size_t got = 0;
  while (got < sizeof(buf)) {
    ssize_t n = getrandom(buf + got, sizeof(buf) - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  out.append(reinterpret_cast<const char*>(buf), got);
}

}  // namespace

MD5Random::MD5Random() {
  int32_t count = platform::InterlockedIncrement(g_generatorCount);
  uint32_t mix = (DriveSpaceMix() & 0xFFFF0000u) | (platform::GetTickCount() >> 16);
  uint64_t material = (FileTimeNow() ^ mix) + static_cast<uint64_t>(static_cast<int64_t>(count));
  std::string input = seed_;
  AppendLE64(input, material);
  AppendSystemEntropy(input);
  digest_.Digest(input, seed_);
}

MD5Random::MD5Random(const std::string& seed) : seed_(seed) {}

void MD5Random::NextBlock() {
  std::string input = seed_;
  AppendLE64(input, counter_++);
  digest_.Digest(input, block_);
  position_ = 0;
}

int MD5Random::Fill(void* data, int length) {
  if (length <= 0) return 0;
  unsigned char* out = static_cast<unsigned char*>(data);
  int done = 0;
  while (done < length) {
    if (position_ >= block_.size()) NextBlock();
    size_t take = std::min(static_cast<size_t>(length - done), block_.size() - position_);
    std::memcpy(out + done, block_.data() + position_, take);
    position_ += static_cast<uint32_t>(take);
    done += static_cast<int>(take);
  }
  return done;
}

int MD5Random::Fill(std::string& bytes) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return 0;
  return Fill(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace QAVAPI
