#include "kit/http_get_op.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "kit/http_date.h"
#include "kit/socket_ops.h"
#include "kit/write_buffer.h"

namespace QAVAPI {
namespace {

constexpr int kDefaultPort = 80;
constexpr int kNoLimit = -1;

void AppendLine(WriteBuffer& out, const std::string& text) {
  out.AppendBytes(text.data(), static_cast<uint32_t>(text.size()));
  out.AppendBytes("\r\n", 2);
}

// The line's text without the zero byte the receive adds.
size_t LineLength(const ByteBuffer* line) { return line->length() > 0 ? line->length() - 1 : 0; }

}  // namespace

HTTPGetOp::HTTPGetOp(const std::string& host, const std::string& path) : host_(host), path_(path) {}

void HTTPGetOp::SetLocalFile(const std::string& path) { localFile_ = path; }

void HTTPGetOp::SetProgressCompletion(Completion* completion, int chunkSize) {
  progressCompletion_ = completion;
  chunkSize_ = chunkSize;
}

int HTTPGetOp::BlockingTimeLeft() const {
  return GetTimeout() == kNoTimeout ? kNoLimit : static_cast<int>(TimeLeft());
}

void HTTPGetOp::Execute() {
  lastModified_ = 0;
  contentType_.clear();
  contentLength_ = 0;
  chunked_ = false;
  range_ = HttpRange();
  rangeRead_ = false;
  partLength_ = 0;
  body_ = nullptr;
  httpStatus_ = 0;
  localFileTime_ = 0;
  localFileSize_ = 0;
  isNew_ = true;
  rangeSent_ = false;
  head_ = HttpHeadRules();
  socket_ = new BlockingSocket(AsyncSocket::kTCP);
  redirectHost_.clear();
  redirectPath_.clear();

  if (!LookAtLocalFile()) {
    Finish(QS_FailedToOpenFile);
    return;
  }
  SocketAddress address;
  address.SetFromTextDefaultPort(host_, kDefaultPort);
  if (IsAsync()) {
    QueueOnSocket(new ConnectOp(socket_, address), kConnectTag);
    return;
  }
  KitStatus status = socket_->Connect(address, BlockingTimeLeft());
  if (status != QS_Success) {
    Finish(status);
    return;
  }
  ExecuteBlocking();
}

void HTTPGetOp::ExecuteBlocking() {
  SmartPtr<ByteBuffer> request = BuildRequest();
  if (!request) return Finish(QS_WSAENOBUFS);
  KitStatus status = socket_->SendBytes(request, BlockingTimeLeft());
  if (status != QS_Success) return Finish(status);
  SmartPtr<ByteBuffer> line;
  status = socket_->RecvCRMsg(line, BlockingTimeLeft());
  if (status != QS_Success) return Finish(status);
  status = OnStatusLine(line);
  while (status == QS_Pending) {
    status = socket_->RecvCRMsg(line, BlockingTimeLeft());
    if (status != QS_Success) return Finish(status);
    status = OnHeaderLine(line);
  }
  if (status != QS_Success) return Finish(status);

  const uint32_t timeLeft = GetTimeout() == kNoTimeout ? kNoTimeout : TimeLeft();
  switch (AfterHeaders()) {
    case Next::kKeep:
      return Finish(QS_Success);
    case Next::kRedirect: {
      SmartPtr<HTTPGetOp> child;
      status = MakeRedirect(&child);
      if (status != QS_Pending) return Finish(status);
      child->Run(kModeBlock, timeLeft);
      TakeResults(child);
      return Finish(child->GetStatus());
    }
    case Next::kBody: {
      SmartPtr<RecvBytesOp> receive = MakeBodyReceive();
      receive->Run(kModeBlock, timeLeft);
      return Finish(OnBodyDone(receive));
    }
  }
}

bool HTTPGetOp::HandleTrackedOp(AsyncOp* op, int tag) {
  const KitStatus status = op->GetStatus();
  if (status != QS_Success) {
    Finish(status);
    return true;
  }
  switch (tag) {
    case kSendTag:
      break;
    case kConnectTag: {
      SmartPtr<ByteBuffer> request = BuildRequest();
      if (!request) {
        Finish(QS_WSAENOBUFS);
        break;
      }
      QueueOnSocket(new SendBytesOp(socket_, request), kSendTag);
      QueueOnSocket(new RecvCRMsgOp(socket_), kStatusTag);
      break;
    }
    case kStatusTag:
    case kHeaderTag: {
      const ByteBuffer* line = static_cast<RecvCRMsgOp*>(op)->GetBytes();
      const KitStatus next = tag == kStatusTag ? OnStatusLine(line) : OnHeaderLine(line);
      if (next == QS_Pending) {
        QueueOnSocket(new RecvCRMsgOp(socket_), kHeaderTag);
      } else if (next == QS_Success) {
        ContinueAfterHeaders();
      } else {
        Finish(next);
      }
      break;
    }
    case kBodyTag:
      Finish(OnBodyDone(static_cast<RecvBytesOp*>(op)));
      break;
    case kRedirectTag: {
      const HTTPGetOp* child = static_cast<HTTPGetOp*>(op);
      TakeResults(child);
      Finish(child->GetStatus());
      break;
    }
    default:
      return false;
  }
  return true;
}

void HTTPGetOp::ContinueAfterHeaders() {
  switch (AfterHeaders()) {
    case Next::kKeep:
      Finish(QS_Success);
      break;
    case Next::kRedirect: {
      SmartPtr<HTTPGetOp> child;
      const KitStatus status = MakeRedirect(&child);
      if (status != QS_Pending) {
        Finish(status);
        break;
      }
      Track(child, kRedirectTag);
      child->RunAsync();
      break;
    }
    case Next::kBody: {
      SmartPtr<RecvBytesOp> receive = MakeBodyReceive();
      Track(receive, kBodyTag);
      receive->RunAsync();
      break;
    }
  }
}

void HTTPGetOp::QueueOnSocket(SocketOp* op, int tag) {
  Track(op, tag);
  socket_->QueueOp(op, kNoLimit);
}

bool HTTPGetOp::LookAtLocalFile() {
  localFileFound_ = false;
  if (localFile_.empty()) return true;
  // Not followed: a link's target is neither resumed nor written.
  struct stat info {};
  if (::lstat(localFile_.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode)) return false;
  localFileFound_ = true;
  localFileSize_ = static_cast<int64_t>(info.st_size);
  localFileTime_ = static_cast<uint32_t>(info.st_mtime);
  return true;
}

SmartPtr<ByteBuffer> HTTPGetOp::BuildRequest() {
  WriteBuffer out(0);
  AppendLine(out, "GET " + path_ + " HTTP/1.1");
  AppendLine(out, "Host: " + host_);
  AppendLine(out, "Connection: close");
  // A file past its limit can only be replaced, never resumed.
  const bool pastLimit = localFileLimit_ != 0 && localFileSize_ > static_cast<int64_t>(localFileLimit_);
  if (localFileFound_ && !fillLocalFile_ && !pastLimit) {
    rangeSent_ = true;
    AppendLine(out, "If-Range: " + FormatHttpDate(localFileTime_));
    AppendLine(out, "Range: bytes=" + std::to_string(localFileSize_) + "-");
  }
  AppendLine(out, "");
  return out.ToByteBuffer();
}

KitStatus HTTPGetOp::OnStatusLine(const ByteBuffer* line) {
  if (!line) return QS_HTTP_InvalidHeader;
  const char* text = reinterpret_cast<const char*>(line->data());
  const KitStatus checked = head_.CheckLine(text, LineLength(line), true);
  if (checked != QS_Success) return checked;
  int32_t status = 0;
  if (!ParseStatusLine(text, LineLength(line), &status)) return QS_HTTP_InvalidHeader;
  httpStatus_ = status;
  // A range at or past the end of an unchanged file: the file is complete.
  if (status == 416 && rangeSent_) return QS_Pending;
  if (status < 200 || status > 302) return QS_HTTP_StatusError;
  return QS_Pending;
}

KitStatus HTTPGetOp::OnHeaderLine(const ByteBuffer* line) {
  if (!line) return QS_HTTP_InvalidHeader;
  const char* text = reinterpret_cast<const char*>(line->data());
  // Each line is bounded by the receive; their number only by the head's.
  const KitStatus checked = head_.CheckLine(text, LineLength(line), false);
  if (checked != QS_Success) return checked;
  const HttpHeaderLine header = ParseHeaderLine(text, LineLength(line));
  switch (header.kind) {
    case HttpHeader::kEnd:
      return OnHeadEnd();
    case HttpHeader::kIgnored:
      break;
    case HttpHeader::kContentLength:
      if (!ParseContentLength(header.value, &contentLength_)) return QS_HTTP_InvalidHeader;
      return head_.CheckContentLength(contentLength_) == QS_Success ? QS_Pending : QS_HTTP_InvalidHeader;
    case HttpHeader::kContentType:
      contentType_ = header.value;
      break;
    case HttpHeader::kLastModified:
      lastModified_ = ParseHttpDate(header.value);
      break;
    case HttpHeader::kLocation:
      if (!ParseLocation(header.value, &redirectHost_, &redirectPath_)) return QS_HTTP_InvalidRedirect;
      break;
    case HttpHeader::kTransferEncoding:
      // Chunked once, and nothing else: any other coding would reach the
      // caller still coded.
      if (chunked_ || !IsChunkedCoding(header.value)) return QS_HTTP_InvalidHeader;
      chunked_ = true;
      break;
    case HttpHeader::kContentRange:
      rangeRead_ = ParseContentRange(header.value, &range_);
      break;
  }
  return QS_Pending;
}

KitStatus HTTPGetOp::OnHeadEnd() {
  // The chunks say where the body ends, whatever a Content-Length says.
  if (chunked_) contentLength_ = 0;
  return httpStatus_ == 206 ? CheckPartialReply() : QS_Success;
}

KitStatus HTTPGetOp::CheckPartialReply() {
  // Any other part would put two texts, or two parts of one, side by side,
  // or leave a file short that is then taken as complete.
  if (!rangeSent_ || !rangeRead_ || range_.first != localFileSize_) return QS_HTTP_InvalidHeader;
  if (range_.total >= 0 && range_.last + 1 != range_.total) return QS_HTTP_InvalidHeader;
  const int64_t length = range_.last - range_.first + 1;
  if (!chunked_ && head_.HasContentLength() && contentLength_ != length) return QS_HTTP_InvalidHeader;
  // Beyond what a receive can count, so beyond any file limit.
  if (length > static_cast<int64_t>(UINT32_MAX)) return QS_WSAENOBUFS;
  partLength_ = static_cast<uint32_t>(length);
  return QS_Success;
}

HTTPGetOp::Next HTTPGetOp::AfterHeaders() {
  if (httpStatus_ == 301 || httpStatus_ == 302) return Next::kRedirect;
  // Only a length the server gave can show the file complete: without one
  // an empty file would always match.
  const bool unchanged = rangeSent_ && httpStatus_ != 206 && !chunked_ && head_.HasContentLength() &&
                         localFileSize_ == contentLength_ && static_cast<int64_t>(localFileTime_) == lastModified_;
  if ((rangeSent_ && httpStatus_ == 416) || unchanged) {
    isNew_ = false;
    return Next::kKeep;
  }
  return Next::kBody;
}

void HTTPGetOp::DropSocket() {
  AsyncOpWithTracker::Cleanup();
  if (socket_) socket_->Dispose();
  socket_ = nullptr;
}

KitStatus HTTPGetOp::MakeRedirect(SmartPtr<HTTPGetOp>* child) {
  DropSocket();
  if (redirectCount_ > kMaxRedirects) return QS_HTTP_TooManyRedirects;
  SmartPtr<HTTPGetOp> next = new HTTPGetOp(redirectHost_, redirectPath_);
  next->SetLocalFile(localFile_);
  next->fillLocalFile_ = fillLocalFile_;
  next->localFileLimit_ = localFileLimit_;
  next->SetProgressCompletion(progressCompletion_, chunkSize_);
  next->redirectCount_ = redirectCount_ + 1;
  *child = next;
  return QS_Pending;
}

void HTTPGetOp::TakeResults(const HTTPGetOp* child) {
  lastModified_ = child->lastModified_;
  contentType_ = child->contentType_;
  contentLength_ = child->contentLength_;
  body_ = child->body_;
  httpStatus_ = child->httpStatus_;
  isNew_ = child->isNew_;
  redirectCount_ = child->redirectCount_;
}

SmartPtr<RecvBytesOp> HTTPGetOp::MakeBodyReceive() {
  SmartPtr<RecvBytesOp> receive = new RecvBytesOp(static_cast<uint32_t>(contentLength_), socket_);
  if (chunked_) receive->SetChunked();
  if (partLength_ != 0 && contentLength_ == 0) receive->SetExactLength(partLength_);
  if (!localFile_.empty()) {
    // An unreadable or out-of-range date leaves the file's own time.
    receive->SetFile(localFile_, httpStatus_ == 206 && !fillLocalFile_,
                     lastModified_ > 0 ? static_cast<uint32_t>(lastModified_) : 0);
    if (fillLocalFile_) receive->SetFillExistingFile();
    receive->SetFileLimit(localFileLimit_);
  }
  if (progressCompletion_ && chunkSize_ > 0) {
    receive->SetChunkCompletion(progressCompletion_, static_cast<uint32_t>(chunkSize_));
  }
  return receive;
}

KitStatus HTTPGetOp::OnBodyDone(RecvBytesOp* receive) {
  const KitStatus status = receive->GetStatus();
  if (status == QS_Success && localFile_.empty()) body_ = receive->GetBytes();
  return status;
}

void HTTPGetOp::Cleanup() { DropSocket(); }

}  // namespace QAVAPI
