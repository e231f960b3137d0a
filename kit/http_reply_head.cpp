#include "kit/http_reply_head.h"

#include "kit/http_date.h"

namespace QAVAPI {
namespace {

// 101 switches the connection to another protocol: it is final.
bool IsInterim(int32_t status) { return status >= 100 && status <= 199 && status != 101; }

}  // namespace

void HttpReplyHead::StartReply() {
  statusRead_ = false;
  status_ = 0;
  contentLength_ = -1;
  lengthGiven_ = false;
  codingGiven_ = false;
  codings_ = 0;
  chunked_ = false;
  range_ = HttpRange();
  rangeRead_ = false;
  unsatisfiedTotal_ = -1;
  contentType_.clear();
  lastModified_ = 0;
  locationValid_ = true;
  locationHost_.clear();
  locationPath_.clear();
}

bool HttpReplyHead::IsFinal() const { return statusRead_ && !IsInterim(status_); }

KitStatus HttpReplyHead::OnLine(const char* line, size_t length) {
  const KitStatus checked = rules_.CheckLine(line, length, atStatusLine_);
  if (checked != QS_Success) return checked;
  if (atStatusLine_) {
    StartReply();
    if (!ParseStatusLine(line, length, &status_)) return QS_HTTP_InvalidHeader;
    statusRead_ = true;
    atStatusLine_ = false;
    return QS_Pending;
  }
  if (length == 0) {
    // A length field that names no length would be read as 0 by some.
    if (!IsInterim(status_)) return lengthGiven_ && contentLength_ < 0 ? QS_HTTP_InvalidHeader : QS_Success;
    atStatusLine_ = true;
    return QS_Pending;
  }
  // An interim reply's fields say nothing of the final one.
  return IsInterim(status_) ? QS_Pending : OnHeader(line, length);
}

KitStatus HttpReplyHead::OnHeader(const char* line, size_t length) {
  const HttpHeaderLine header = ParseHeaderLine(line, length);
  switch (header.kind) {
    case HttpHeader::kEnd:
    case HttpHeader::kIgnored:
      break;
    case HttpHeader::kContentLength: {
      int32_t value = 0;
      if (!ParseContentLength(header.value, &value)) return QS_HTTP_InvalidHeader;
      lengthGiven_ = true;
      if (value < 0) break;
      // Two lengths would let two readers end the body apart.
      if (contentLength_ >= 0 && contentLength_ != value) return QS_HTTP_InvalidHeader;
      contentLength_ = value;
      break;
    }
    case HttpHeader::kContentType:
      contentType_ = header.value;
      break;
    case HttpHeader::kLastModified:
      lastModified_ = ParseHttpDate(header.value);
      break;
    case HttpHeader::kLocation:
      if (!ParseLocation(header.value, &locationHost_, &locationPath_)) locationValid_ = false;
      break;
    case HttpHeader::kTransferEncoding:
      codingGiven_ = true;
      codings_ += CountCodings(header.value, &chunked_);
      break;
    case HttpHeader::kContentRange:
      rangeRead_ = ParseContentRange(header.value, &range_);
      if (!ParseUnsatisfiedRange(header.value, &unsatisfiedTotal_)) unsatisfiedTotal_ = -1;
      break;
  }
  return QS_Pending;
}

KitStatus HttpReplyHead::DecideBody(int64_t rangeFrom, HttpBodyFraming* body) const {
  *body = HttpBodyFraming();
  if (status_ == 204 || status_ == 304 || (status_ >= 100 && status_ <= 199)) {
    body->end = HttpBodyFraming::End::kNone;
    return QS_Success;
  }
  // Chunked once, and nothing else: any other coding would reach the
  // caller still coded, and a field that names none leaves readers apart.
  // The chunks say where the body ends, whatever a Content-Length says.
  if (codingGiven_ && !Chunked()) return QS_HTTP_InvalidHeader;
  if (Chunked()) {
    body->end = HttpBodyFraming::End::kChunks;
  } else if (contentLength_ >= 0) {
    body->end = contentLength_ == 0 ? HttpBodyFraming::End::kNone : HttpBodyFraming::End::kLength;
    body->length = contentLength_;
  }
  if (status_ != 206) return QS_Success;

  // A part fits only the range asked for, to the resource's end: any other
  // would put two texts, or two parts of one, side by side, or leave a file
  // short that is then taken as complete.
  if (rangeFrom < 0 || !rangeRead_ || range_.first != rangeFrom) return QS_HTTP_InvalidHeader;
  if (range_.total >= 0 && range_.last + 1 != range_.total) return QS_HTTP_InvalidHeader;
  const int64_t length = range_.last - range_.first + 1;
  if (!Chunked() && contentLength_ >= 0 && contentLength_ != length) return QS_HTTP_InvalidHeader;
  // Beyond what a receive can count, so beyond any file limit.
  if (length > static_cast<int64_t>(UINT32_MAX)) return QS_WSAENOBUFS;
  body->length = length;
  body->at = range_.first;
  return QS_Success;
}

}  // namespace QAVAPI
