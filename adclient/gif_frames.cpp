#include "adclient/gif_frames.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 6;
constexpr size_t kScreenBytes = 7;
constexpr size_t kDescriptorBytes = 9;
constexpr unsigned kMaxLzwBits = 12;
constexpr size_t kLzwTableSize = size_t{1} << kMaxLzwBits;
constexpr unsigned char kExtension = '!';
constexpr unsigned char kApplication = 0xFF;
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
  // One data sub-block as the decoder reads it: its length, or 0 at the
  // end of the file or when the block is cut short.
  size_t SubBlock() {
    if (AtEnd()) return 0;
    size_t length = Byte();
    if (Left() < length) {
      Skip(length);
      return 0;
    }
    return length;
  }
  // Data sub-blocks up to their empty terminator or the end of the file.
  void SkipSubBlocks() {
    while (size_t length = SubBlock()) Skip(length);
  }

 private:
  const std::string& data_;
  size_t at_ = 0;
};

// The colour table a packed field announces: 3 * 2^(n+1) bytes.
size_t ColourTableBytes(unsigned char packed) {
  return (packed & 0x80) ? 3u << ((packed & 0x07) + 1) : 0;
}

enum class Pixels { kComplete, kCutShort, kUnknown };

// Follows an image's LZW codes as the decoder does, keeping each table
// entry's string length instead of its pixels, until the image's last pixel
// is delivered: the sub-blocks the decoder reads are consumed, whole, and
// no more.
class LzwCodes {
 public:
  LzwCodes(Reader& in, unsigned codeSize)
      : in_(in), rootMax_((size_t{1} << codeSize) - 1), clear_(rootMax_ + 1), end_(rootMax_ + 2),
        length_(std::max(kLzwTableSize, size_t{1} << (codeSize + 1)), 1), codeSize_(codeSize) {
    Reset();
  }

  Pixels Deliver(size_t pixels) {
    size_t delivered = 0;
    while (delivered < pixels) {
      int code = Next();
      if (code < 0) return Pixels::kCutShort;
      const size_t c = static_cast<size_t>(code);
      if (c == clear_) {
        Reset();
        continue;
      }
      if (first_) {
        // The first code after a clear is a pixel as it stands; anything but
        // a root leaves the decoder reading table entries never written.
        if (c > rootMax_) return Pixels::kUnknown;
        first_ = false;
        last_ = c;
        ++delivered;
        continue;
      }
      if (c == end_) return Pixels::kCutShort;
      size_t string;
      if (c < slot_) {
        string = length_[c];
      } else if (c == slot_) {
        string = length_[last_] + 1;
      } else {
        return Pixels::kUnknown;
      }
      if (slot_ < kLzwTableSize) {
        length_[slot_++] = length_[last_] + 1;
        if (slot_ >= (size_t{1} << bits_) && bits_ < kMaxLzwBits) ++bits_;
      }
      last_ = c;
      delivered += std::min(string, pixels - delivered);
    }
    // The decoder reads whole sub-blocks: the rest of the last one is gone.
    in_.Skip(blockLeft_);
    return Pixels::kComplete;
  }

 private:
  void Reset() {
    bits_ = codeSize_ + 1;
    slot_ = end_ + 1;
    first_ = true;
  }

  // The next code, least significant bits first across sub-blocks; -1 when
  // the data ends first.
  int Next() {
    while (held_ < bits_) {
      if (blockLeft_ == 0) {
        blockLeft_ = in_.SubBlock();
        if (blockLeft_ == 0) return -1;
      }
      bitBuffer_ |= static_cast<uint32_t>(in_.Byte()) << held_;
      held_ += 8;
      --blockLeft_;
    }
    int code = static_cast<int>(bitBuffer_ & ((1u << bits_) - 1));
    bitBuffer_ >>= bits_;
    held_ -= bits_;
    return code;
  }

  Reader& in_;
  const size_t rootMax_, clear_, end_;
  std::vector<size_t> length_;  // string length of each table entry; roots are 1
  const unsigned codeSize_;
  unsigned bits_ = 0;
  size_t slot_ = 0;
  bool first_ = true;
  size_t last_ = 0;
  uint32_t bitBuffer_ = 0;
  unsigned held_ = 0;
  size_t blockLeft_ = 0;  // bytes of the current sub-block not yet taken
};

GifFrames Refused() { return GifFrames{}; }

}  // namespace

GifFrames ScanGifFrames(const std::string& gif, const GifFrameLimits& limits) {
  GifFrames result;
  Reader in(gif);
  if (in.Left() < kHeaderBytes + kScreenBytes) return Refused();
  in.Skip(kHeaderBytes);
  const size_t globalTable = ColourTableBytes(in.ByteAt(4));
  in.Skip(kScreenBytes);
  if (in.Left() < globalTable) return Refused();
  in.Skip(globalTable);
  while (!in.AtEnd()) {
    const unsigned char introducer = in.Byte();
    if (introducer == kTrailer) break;
    if (introducer == kExtension) {
      if (in.AtEnd()) return Refused();
      const unsigned char label = in.Byte();
      // The decoder reads an application extension's first sub-block
      // before it looks for the terminator, even when that block is empty.
      if (label == kApplication) in.Skip(in.SubBlock());
      in.SkipSubBlocks();
      // It reads an image right after an extension labelled as one.
      if (label != kImage) continue;
    } else if (introducer != kImage) {
      continue;  // the decoder passes over any other byte between blocks
    }
    if (in.Left() < kDescriptorBytes) return Refused();
    const size_t width = in.Short(4), height = in.Short(6);
    const size_t localTable = ColourTableBytes(in.ByteAt(8));
    in.Skip(kDescriptorBytes);
    if (width == 0 || height == 0 || width > limits.maxWidth || height > limits.maxHeight ||
        width > limits.maxPixels / height) {
      return Refused();
    }
    if (++result.frames > limits.maxFrames) return Refused();
    result.pixels += width * height;
    if (result.frames == 1) result.firstPixels = width * height;
    if (in.Left() < localTable + 1) return Refused();
    in.Skip(localTable);
    const unsigned codeSize = in.Byte();
    if (codeSize > kMaxLzwBits) return Refused();
    Pixels pixels = LzwCodes(in, codeSize).Deliver(width * height);
    if (pixels == Pixels::kUnknown) {
      result.reading = GifFrames::Reading::kUnknown;
      return result;
    }
    // The decoder reads nothing after an image it cannot complete.
    if (pixels == Pixels::kCutShort) break;
  }
  result.reading = result.frames > 0 ? GifFrames::Reading::kWithin : GifFrames::Reading::kRefused;
  return result;
}
