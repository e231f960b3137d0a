// The chunked transfer coding of an HTTP/1.1 body, undone as the bytes
// arrive: size lines (hexadecimal, optional extensions), chunk data, CR LF
// after each chunk, and trailer lines after the last (size 0) chunk. Fed in
// pieces of any size, in one linear pass; only the data reaches the sink.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "kit/status.h"

namespace QAVAPI {

class ChunkedDecoder {
 public:
  // Gets the decoded data in pieces; a status other than QS_Success stops
  // the decoding and is returned from Feed.
  using Sink = std::function<KitStatus(const unsigned char* data, size_t size)>;

  // What the framing may hold beyond the sizes themselves: extensions,
  // digits past the 16th of a size, and trailer lines (CR LF counted). More
  // fails with QS_HTTP_HeadTooLong, as a head does: a size line or a trailer
  // line that never ends is cut off there.
  static constexpr uint32_t kMaxFramingBytes = 64 * 1024;
  // The largest chunk size taken; a larger one (beyond any byte limit)
  // fails with QS_WSAENOBUFS.
  static constexpr uint64_t kMaxChunkSize = 0x7FFFFFFFFFFFFFFFull;

  // Decodes size bytes. QS_Success while the body goes on or once it has
  // ended (bytes after its end are ignored); QS_HTTP_InvalidHeader for
  // framing that breaks the coding's rules; QS_HTTP_HeadTooLong or
  // QS_WSAENOBUFS as above; or the sink's failure. After a failure every
  // further call returns that failure.
  KitStatus Feed(const unsigned char* data, size_t size, const Sink& sink);
  // The last chunk and the trailers' closing empty line have been read.
  bool Finished() const { return state_ == State::kDone; }
  // The decoding failed on framing that breaks the coding's rules
  // (QS_HTTP_InvalidHeader, QS_HTTP_HeadTooLong), not on a limit or the
  // sink's failure.
  bool FramingBroken() const { return framingBroken_; }

 private:
  enum class State {
    kSizeStart,      // first digit of a size line
    kSize,           // more digits, or the end of the digits
    kSizeBlank,      // blanks after the digits, up to ';' or CR
    kExtension,      // from ';' up to CR
    kSizeLf,         // LF after a size line's CR
    kData,           // chunk data
    kDataCr,         // CR after chunk data
    kDataLf,         // LF after chunk data
    kTrailerStart,   // a trailer line, or the closing empty line
    kTrailer,        // inside a trailer line, up to CR
    kTrailerLf,      // LF after a trailer line's CR
    kFinalLf,        // LF of the closing empty line
    kDone,
    kFailed
  };

  // Counts framing bytes towards kMaxFramingBytes.
  bool Spend(size_t bytes);
  KitStatus Fail(KitStatus status);
  KitStatus Step(unsigned char byte);

  State state_ = State::kSizeStart;
  uint64_t chunkLeft_ = 0;
  uint32_t digits_ = 0;
  uint32_t framing_ = 0;
  KitStatus failure_ = QS_Success;
  bool framingBroken_ = false;
};

}  // namespace QAVAPI
