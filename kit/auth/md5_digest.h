// The MD5 message digest (RFC 1321). Whole 64-byte blocks are processed as
// soon as they arrive; only the tail of the input waits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace QAVAPI {

class MD5Digest {
 public:
  static constexpr size_t kDigestLength = 16;

  MD5Digest() { Reset(); }
  void Reset();
  void Update(const void* data, size_t length);
  void Update(const std::string& data) { Update(data.data(), data.size()); }
  // The 16-byte digest; the object is reset for the next message.
  void Final(std::string& out);
  void Digest(const std::string& in, std::string& out) {
    Update(in);
    Final(out);
  }

 private:
  void Transform(const unsigned char* block);

  unsigned char pending_[64];
  size_t pendingLength_ = 0;
  uint32_t state_[4];
  uint64_t bitLength_ = 0;
};

}  // namespace QAVAPI
