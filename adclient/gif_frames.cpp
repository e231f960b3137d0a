#include "adclient/gif_frames.h"

#include <cstdint>

namespace {

constexpr size_t kHeaderBytes = 6;
constexpr size_t kScreenBytes = 7;
constexpr size_t kDescriptorBytes = 9;
constexpr unsigned kMaxLzwBits = 12;
constexpr unsigned char kExtension = '!';
constexpr unsigned char kImage = ',';
constexpr unsigned char kTrailer = ';';

class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  bool AtEnd() const { return at_ >= data_.size(); }
  size_t Left() const { return data_.size() - at_; }
  unsigned char Byte() { return static_cast<unsigned char>(data_[at_++]); }
  uint16_t Short(size_t offset) const {
    return static_cast<uint16_t>(static_cast<unsigned char>(data_[at_ + offset]) |
                                 static_cast<unsigned char>(data_[at_ + offset + 1]) << 8);
  }
  unsigned char ByteAt(size_t offset) const { return static_cast<unsigned char>(data_[at_ + offset]); }
  // Skips count bytes, or to the end when fewer are left.
  void Skip(size_t count) { at_ += count < Left() ? count : Left(); }
  // Data sub-blocks up to their empty terminator or the end of the file.
  void SkipSubBlocks() {
    while (!AtEnd()) {
      unsigned char length = Byte();
      if (length == 0) return;
      Skip(length);
    }
  }

 private:
  const std::string& data_;
  size_t at_ = 0;
};

// The colour table a packed field announces: 3 * 2^(n+1) bytes.
size_t ColourTableBytes(unsigned char packed) {
  return (packed & 0x80) ? 3u << ((packed & 0x07) + 1) : 0;
}

}  // namespace

bool GifFramesWithin(const std::string& gif, const GifFrameLimits& limits, size_t& frames) {
  frames = 0;
  Reader in(gif);
  if (in.Left() < kHeaderBytes + kScreenBytes) return false;
  in.Skip(kHeaderBytes);
  const size_t globalTable = ColourTableBytes(in.ByteAt(4));
  in.Skip(kScreenBytes);
  if (in.Left() < globalTable) return false;
  in.Skip(globalTable);
  while (!in.AtEnd()) {
    const unsigned char introducer = in.Byte();
    if (introducer == kTrailer) break;
    if (introducer == kExtension) {
      if (in.AtEnd()) return false;
      in.Byte();  // the label
      in.SkipSubBlocks();
      continue;
    }
    // The decoder passes over any other byte between blocks.
    if (introducer != kImage) continue;
    if (in.Left() < kDescriptorBytes) return false;
    const size_t width = in.Short(4), height = in.Short(6);
    const size_t localTable = ColourTableBytes(in.ByteAt(8));
    in.Skip(kDescriptorBytes);
    if (width == 0 || height == 0 || width > limits.maxWidth || height > limits.maxHeight ||
        width > limits.maxPixels / height) {
      return false;
    }
    if (++frames > limits.maxFrames) return false;
    if (in.Left() < localTable + 1) return false;
    in.Skip(localTable);
    if (in.Byte() > kMaxLzwBits) return false;
    in.SkipSubBlocks();
  }
  return frames > 0;
}
