/*
 * Runs one HTTP GET in either mode through shared helpers. Execute resets per-run state and looks
 * at the local file, and BuildRequest adds If-Range and Range for a resumable file. OnHead and
 * AfterHead then choose between keeping the file, reading the body, or starting a child operation
 * for a redirect or a whole-file request; TakeResults copies the child's outcome back.
 * Asynchronously, each step queues the next op under a tag that HandleTrackedOp dispatches on,
 * while ExecuteBlocking runs the same ops in order. DropSocket settles tracked ops before the
 * socket is disposed.
 */
#include "kit/http_get_op.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "kit/http_date.h"
#include "kit/socket_ops.h"
#include "kit/write_buffer.h"
#include "platform/regular_file.h"

namespace QAVAPI {
namespace {

constexpr int kDefaultPort = 80;
constexpr int kNoLimit = -1;

void AppendLine(WriteBuffer& out, const std::string& text) {
  out.AppendBytes(text.data(), static_cast<uint32_t>(text.size()));
  out.AppendBytes("\r\n", 2);
}

}  // namespace

HTTPGetOp::HTTPGetOp(const std::string& host, const std::string& path) : host_(host), path_(path) {}

void HTTPGetOp::SetLocalFile(const std::string& path) { settings_.localFile = path; }

void HTTPGetOp::SetProgressCompletion(Completion* completion, int chunkSize) {
  settings_.progressCompletion = completion;
  settings_.chunkSize = chunkSize;
}

int HTTPGetOp::BlockingTimeLeft() const {
  return GetTimeout() == kNoTimeout ? kNoLimit : static_cast<int>(TimeLeft());
}

int32_t HTTPGetOp::GetContentLength() const {
  // A chunked body's length is not known from its head, so it reports 0, as a missing length does.
  return head_.Chunked() || head_.ContentLength() < 0 ? 0 : static_cast<int32_t>(head_.ContentLength());
}

void HTTPGetOp::Execute() {
  // Results are reset before each run so nothing from an earlier run carries into this one.
  head_ = HttpReplyHead();
  framing_ = HttpBodyFraming();
  body_ = nullptr;
  localFileTime_ = 0;
  localFileSize_ = 0;
  isNew_ = true;
  rangeSent_ = false;
  socket_ = new BlockingSocket(AsyncSocket::kTCP);

  // Checked before connecting, so a link or folder at the path fails without any network traffic.
  if (!LookAtLocalFile()) {
    Finish(QS_FailedToOpenFile);
    return;
  }
  SocketAddress address;
  address.SetFromTextDefaultPort(host_, kDefaultPort);
  if (IsAsync()) {
    // The connect completes in HandleTrackedOp under kConnectTag, which then sends the request.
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
  SmartPtr<RecvHttpHeadOp> headReceive = MakeHeadReceive();
  headReceive->Run(kModeBlock, static_cast<uint32_t>(BlockingTimeLeft()));
  status = OnHead(headReceive);
  if (status != QS_Success) return Finish(status);

  // Taken once after the head, so the follow-up or body receive gets what is left of the same
  // deadline.
  const uint32_t timeLeft = GetTimeout() == kNoTimeout ? kNoTimeout : TimeLeft();
  const Next next = AfterHead();
  switch (next) {
    case Next::kKeep:
      return Finish(Keep());
    case Next::kRedirect:
    case Next::kAskWhole: {
      SmartPtr<HTTPGetOp> child;
      status = MakeFollowUp(next, &child);
      // QS_Pending means a child was made; anything else, such as too many redirects, ends the
      // operation here.
      if (status != QS_Pending) return Finish(status);
      child->Run(kModeBlock, timeLeft);
      // The child's head, body, newness and redirect count become this operation's results.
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
  // A head that failed still tells the status it had read.
  if (tag == kHeadTag) {
    const KitStatus status = OnHead(static_cast<RecvHttpHeadOp*>(op));
    if (status == QS_Success) {
      ContinueAfterHead();
    } else {
      Finish(status);
    }
    return true;
  }
  const KitStatus status = op->GetStatus();
  if (status != QS_Success) {
    Finish(status);
    return true;
  }
  switch (tag) {
    case kSendTag:
      // Nothing is left to do after the send, because the head receive was queued together with
      // it.
      break;
    case kConnectTag: {
      SmartPtr<ByteBuffer> request = BuildRequest();
      if (!request) {
        Finish(QS_WSAENOBUFS);
        break;
      }
      QueueOnSocket(new SendBytesOp(socket_, request), kSendTag);
      QueueOnSocket(MakeHeadReceive().get(), kHeadTag);
      break;
    }
    case kBodyTag:
      Finish(OnBodyDone(static_cast<RecvBytesOp*>(op)));
      break;
    case kRedirectTag: {
      // Only a child that succeeded reaches here; a failed one ended the operation through the
      // status check above.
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

void HTTPGetOp::ContinueAfterHead() {
  const Next next = AfterHead();
  switch (next) {
    case Next::kKeep:
      Finish(Keep());
      break;
    case Next::kRedirect:
    case Next::kAskWhole: {
      SmartPtr<HTTPGetOp> child;
      const KitStatus status = MakeFollowUp(next, &child);
      if (status != QS_Pending) {
        Finish(status);
        break;
      }
      // Tracked under kRedirectTag both for a redirect and for a whole-file request.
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
  // With no local file, the body stays in memory and nothing on disk is looked at.
  if (settings_.localFile.empty()) return true;
  // Not followed: a link's target is neither resumed nor written.
  struct stat& info = localFileInfo_;
  // A missing file is fine because it will be created; any other lstat failure fails the download.
  if (::lstat(settings_.localFile.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode)) return false;
  localFileFound_ = true;
  localFileSize_ = static_cast<int64_t>(info.st_size);
  // The size and time feed Range and If-Range; the full stat is kept so that the body write and
  // Keep can tell whether the file changed.
  localFileTime_ = static_cast<uint32_t>(info.st_mtime);
  return true;
}

KitStatus HTTPGetOp::Keep() {
  if (!settings_.readBack) return QS_Success;
  // Only the very file the reply showed complete is read.
  const int fd = platform::OpenRegularFileForReadAt(AT_FDCWD, settings_.localFile);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !platform::SameFileState(info, localFileInfo_)) {
    if (fd >= 0) ::close(fd);
    return QS_FailedToWriteToFile;
  }
  std::string bytes;
  if (!platform::ReadOpenRegularFile(fd, static_cast<size_t>(localFileSize_), bytes)) return QS_FailedToOpenFile;
  body_ = new ByteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return QS_Success;
}

SmartPtr<ByteBuffer> HTTPGetOp::BuildRequest() {
  WriteBuffer out(0);
  AppendLine(out, "GET " + path_ + " HTTP/1.1");
  AppendLine(out, "Host: " + host_);
  AppendLine(out, "Connection: close");
  // A file past its limit can only be replaced, never resumed.
  const bool pastLimit =
      settings_.localFileLimit != 0 && localFileSize_ > static_cast<int64_t>(settings_.localFileLimit);
  // A filled file is written from its start, and askWhole follows a 416 that did not match, so
  // neither sends a range.
  if (localFileFound_ && !settings_.fillLocalFile && !pastLimit && !settings_.askWhole) {
    rangeSent_ = true;
    // The file's time is written in the same local standard form the server's date was read in, so
    // If-Range carries the server's own Last-Modified digits.
    AppendLine(out, "If-Range: " + FormatHttpDate(localFileTime_));
    AppendLine(out, "Range: bytes=" + std::to_string(localFileSize_) + "-");
  }
  AppendLine(out, "");
  return out.ToByteBuffer();
}

SmartPtr<RecvHttpHeadOp> HTTPGetOp::MakeHeadReceive() {
  SmartPtr<RecvHttpHeadOp> receive = new RecvHttpHeadOp(socket_);
  // Copied by value so the status check does not depend on this object's later state.
  const bool rangeSent = rangeSent_;
  receive->SetStatusCheck([rangeSent](int32_t status) { return CheckStatus(status, rangeSent); });
  return receive;
}

KitStatus HTTPGetOp::CheckStatus(int32_t status, bool rangeSent) {
  // A range at or past the end of the file: the 416 tells whether the
  // file is complete.
  if (status == 416 && rangeSent) return QS_Pending;
  // Statuses 200 through 302 read on; for example, 304 or 404 ends with QS_HTTP_StatusError.
  return status < 200 || status > 302 ? QS_HTTP_StatusError : QS_Pending;
}

KitStatus HTTPGetOp::OnHead(const RecvHttpHeadOp* receive) {
  head_ = receive->GetHead();
  const KitStatus status = receive->GetStatus();
  if (status != QS_Success) return status;
  if (!head_.LocationValid()) return QS_HTTP_InvalidRedirect;
  // Only with a range sent does the file's size reach DecideBody as the resume offset; -1 says no
  // range was asked.
  return head_.DecideBody(rangeSent_ ? localFileSize_ : -1, &framing_);
}

HTTPGetOp::Next HTTPGetOp::AfterHead() {
  const int32_t status = head_.Status();
  if (status == 301 || status == 302) return Next::kRedirect;
  if (rangeSent_ && status == 416) {
    // Only a resource of the file's own size shows the file complete;
    // a longer or shorter file is not the resource.
    if (head_.UnsatisfiedTotal() != localFileSize_) return Next::kAskWhole;
    isNew_ = false;
    return Next::kKeep;
  }
  // Only a length the server gave can show the file complete: without one
  // an empty file would always match.
  const bool unchanged = rangeSent_ && status != 206 && !head_.Chunked() && head_.ContentLength() >= 0 &&
                         localFileSize_ == head_.ContentLength() &&
                         static_cast<int64_t>(localFileTime_) == head_.LastModified();
  if (unchanged) {
    isNew_ = false;
    return Next::kKeep;
  }
  return Next::kBody;
}

void HTTPGetOp::DropSocket() {
  // The body's file is in its final place before the status is delivered.
  SettleTracked();
  if (socket_) socket_->Dispose();
  socket_ = nullptr;
}

KitStatus HTTPGetOp::MakeFollowUp(Next next, SmartPtr<HTTPGetOp>* child) {
  // The follow-up opens its own connection, so this one is closed first.
  DropSocket();
  const bool redirect = next == Next::kRedirect;
  if (redirect && redirectCount_ > kMaxRedirects) return QS_HTTP_TooManyRedirects;
  SmartPtr<HTTPGetOp> followUp =
      redirect ? new HTTPGetOp(head_.LocationHost(), head_.LocationPath()) : new HTTPGetOp(host_, path_);
  // Settings travel whole, so the local file, its limit and the progress completion all apply to
  // the child.
  followUp->settings_ = settings_;
  // A whole-file follow-up sends no Range, so it cannot meet another 416 for a range.
  if (!redirect) followUp->settings_.askWhole = true;
  followUp->redirectCount_ = redirectCount_ + (redirect ? 1 : 0);
  *child = followUp;
  return QS_Pending;
}

void HTTPGetOp::TakeResults(const HTTPGetOp* child) {
  head_ = child->head_;
  body_ = child->body_;
  isNew_ = child->isNew_;
  redirectCount_ = child->redirectCount_;
}

SmartPtr<RecvBytesOp> HTTPGetOp::MakeBodyReceive() {
  SmartPtr<RecvBytesOp> receive = new RecvBytesOp(0, socket_);
  receive->SetFraming(framing_);
  if (!settings_.localFile.empty()) {
    // An unreadable or out-of-range date leaves the file's own time.
    const int32_t lastModified = head_.LastModified();
    // The body is written from framing_.at, the offset DecideBody chose, or from 0 when it chose
    // none.
    receive->SetFile(settings_.localFile, framing_.at >= 0 ? static_cast<off_t>(framing_.at) : 0,
                     lastModified > 0 ? static_cast<uint32_t>(lastModified) : 0);
    // A file found before the request must still be unchanged when written; a file that did not
    // exist passes null.
    receive->SetFileAsAsked(localFileFound_ ? &localFileInfo_ : nullptr);
    if (settings_.fillLocalFile) receive->SetFillExistingFile();
    if (settings_.readBack) receive->SetReadBack();
    receive->SetFileLimit(settings_.localFileLimit);
  }
  if (settings_.progressCompletion && settings_.chunkSize > 0) {
    receive->SetChunkCompletion(settings_.progressCompletion, static_cast<uint32_t>(settings_.chunkSize));
  }
  return receive;
}

KitStatus HTTPGetOp::OnBodyDone(RecvBytesOp* receive) {
  const KitStatus status = receive->GetStatus();
  // The received bytes are kept only in memory mode, or when the local file is to be read back.
  if (status == QS_Success && (settings_.localFile.empty() || settings_.readBack)) body_ = receive->GetBytes();
  return status;
}

void HTTPGetOp::Cleanup() { DropSocket(); }

}  // namespace QAVAPI
