/*
 * Undoes the chunked coding as bytes arrive. Feed hands runs of chunk data straight to the sink
 * and passes each framing byte to Step, a state machine over size lines, data endings and
 * trailers. Fail parks the decoder in kFailed with the first error, so later calls repeat it.
 * Spend charges extensions, long sizes and trailer lines against one shared framing budget.
 */
#include "kit/http_chunked.h"

namespace QAVAPI {
namespace {

// Sixteen hex digits already span 64 bits, so only digits past that are charged as framing.
constexpr uint32_t kPlainSizeDigits = 16;

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ChunkedDecoder::Spend(size_t bytes) {
  // Written as a subtraction so that framing_ plus bytes cannot overflow; framing_ stays at most
  // kMaxFramingBytes.
  if (bytes > kMaxFramingBytes - framing_) return false;
  framing_ += static_cast<uint32_t>(bytes);
  return true;
}

KitStatus ChunkedDecoder::Fail(KitStatus status) {
  state_ = State::kFailed;
  failure_ = status;
  return status;
}

KitStatus ChunkedDecoder::Feed(const unsigned char* data, size_t size, const Sink& sink) {
  size_t i = 0;
  while (i < size) {
    // Checked on each pass because Step can end or fail the body partway through a buffer;
    // whatever follows is ignored.
    if (state_ == State::kDone) return QS_Success;
    if (state_ == State::kFailed) return failure_;
    if (state_ == State::kData) {
      const size_t left = size - i;
      // With 4 bytes of the chunk left and 10 in the buffer, 4 go to the sink and the other 6 are
      // stepped as framing.
      const size_t take = chunkLeft_ < left ? static_cast<size_t>(chunkLeft_) : left;
      const KitStatus stored = sink(data + i, take);
      if (stored != QS_Success) return Fail(stored);
      i += take;
      chunkLeft_ -= take;
      if (chunkLeft_ == 0) state_ = State::kDataCr;
      continue;
    }
    const KitStatus status = Step(data[i++]);
    if (status != QS_Success) {
      // A chunk size past the limit is a limit, not broken framing.
      framingBroken_ = status != QS_WSAENOBUFS;
      return status;
    }
  }
  return state_ == State::kFailed ? failure_ : QS_Success;
}

KitStatus ChunkedDecoder::Step(unsigned char byte) {
  switch (state_) {
    case State::kSizeStart:
    case State::kSize: {
      const int digit = HexValue(byte);
      if (digit >= 0) {
        if (++digits_ > kPlainSizeDigits && !Spend(1)) return Fail(QS_HTTP_HeadTooLong);
        // Checked before the shift: a value at most kMaxChunkSize/16 stays within kMaxChunkSize
        // after a digit is shifted in, so the 64-bit count never overflows.
        if (chunkLeft_ > (kMaxChunkSize >> 4)) return Fail(QS_WSAENOBUFS);
        chunkLeft_ = (chunkLeft_ << 4) | static_cast<uint64_t>(digit);
        state_ = State::kSize;
        return QS_Success;
      }
      if (state_ == State::kSizeStart) return Fail(QS_HTTP_InvalidHeader);
      state_ = State::kSizeBlank;
      [[fallthrough]];
    }
    case State::kSizeBlank:
      // Blanks may stand before an extension, which begins with ';'.
      if (byte == '\r') {
        state_ = State::kSizeLf;
        return QS_Success;
      }
      if (byte == ';') state_ = State::kExtension;
      else if (byte != ' ' && byte != '\t') return Fail(QS_HTTP_InvalidHeader);
      // Blanks and the ';' are charged, so an endless run of blanks is cut off by the budget.
      return Spend(1) ? QS_Success : Fail(QS_HTTP_HeadTooLong);
    case State::kExtension:
      if (byte == '\r') {
        state_ = State::kSizeLf;
        return QS_Success;
      }
      if (byte == '\n') return Fail(QS_HTTP_InvalidHeader);
      return Spend(1) ? QS_Success : Fail(QS_HTTP_HeadTooLong);
    case State::kSizeLf:
      if (byte != '\n') return Fail(QS_HTTP_InvalidHeader);
      digits_ = 0;
      // Size 0 is the last chunk, so trailers follow instead of data.
      state_ = chunkLeft_ == 0 ? State::kTrailerStart : State::kData;
      return QS_Success;
    case State::kDataCr:
      if (byte != '\r') return Fail(QS_HTTP_InvalidHeader);
      state_ = State::kDataLf;
      return QS_Success;
    case State::kDataLf:
      if (byte != '\n') return Fail(QS_HTTP_InvalidHeader);
      state_ = State::kSizeStart;
      return QS_Success;
    case State::kTrailerStart:
      if (byte == '\r') {
        state_ = State::kFinalLf;
        return QS_Success;
      }
      state_ = State::kTrailer;
      if (byte == '\n') return Fail(QS_HTTP_InvalidHeader);
      return Spend(1) ? QS_Success : Fail(QS_HTTP_HeadTooLong);
    case State::kTrailer:
      if (byte == '\n') return Fail(QS_HTTP_InvalidHeader);
      if (!Spend(1)) return Fail(QS_HTTP_HeadTooLong);
      // The CR is charged above and the LF in kTrailerLf, so each trailer line counts its CR LF.
      if (byte == '\r') state_ = State::kTrailerLf;
      return QS_Success;
    case State::kTrailerLf:
      if (byte != '\n') return Fail(QS_HTTP_InvalidHeader);
      state_ = State::kTrailerStart;
      return Spend(1) ? QS_Success : Fail(QS_HTTP_HeadTooLong);
    case State::kFinalLf:
      if (byte != '\n') return Fail(QS_HTTP_InvalidHeader);
      state_ = State::kDone;
      return QS_Success;
    case State::kData:
    case State::kDone:
    // Feed hands data over itself and never steps once the body is done or has failed.
    case State::kFailed:
      break;
  }
  return QS_Success;
}

}  // namespace QAVAPI
