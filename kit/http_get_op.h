// One HTTP/1.1 GET over a connection of its own, into a local file or into
// memory. A local file that exists is resumed (If-Range and Range from its
// size and time) or kept when it is complete and unchanged. A 206 reply is
// taken only in answer to that range, appended only when its Content-Range
// runs from the file's end to the resource's end and its body holds exactly
// that range; otherwise it fails with QS_HTTP_InvalidHeader, the file as it
// was. A file already past its limit is asked for whole. A chunked body is
// decoded, its limits counting the decoded bytes. A reply that breaks
// HTTP's rules leaves none of its bytes in the file (RecvBytesOp); one cut
// off inside a well-framed body keeps them for the next run to resume.
// Anything but a regular file at its path (a link included) fails the
// download with QS_FailedToOpenFile before it connects. 301 and 302 are
// followed up to a limit. Asynchronously it drives socket operations from
// HandleTrackedOp; blocking, it takes the same steps on the caller's thread,
// with the same decisions.
#pragma once
#include <cstdint>
#include <string>

#include "kit/blocking_socket.h"
#include "kit/byte_buffer.h"
#include "kit/http_header.h"
#include "kit/op_tracker.h"

namespace QAVAPI {

class RecvBytesOp;

class HTTPGetOp : public AsyncOpWithTracker {
 public:
  // host: a name or dotted address, optionally ":port" (80 otherwise);
  // path: sent unchanged, begins with "/".
  HTTPGetOp(const std::string& host, const std::string& path);

  // Before the operation runs; empty keeps the body in memory.
  void SetLocalFile(const std::string& path);
  // Before the operation runs: the local file exists and is empty, made by
  // the caller (who so claimed its name); it is filled from its start, never
  // resumed, and the request carries no Range.
  void SetFillLocalFile() { fillLocalFile_ = true; }
  // Before the operation runs: the most bytes the local file may hold, 0 for
  // no limit; a body that would make it longer (a resumed file's bytes
  // counted) fails with QS_WSAENOBUFS.
  void SetLocalFileLimit(uint32_t bytes) { localFileLimit_ = bytes; }
  // Before the operation runs; progress every chunkSize body bytes.
  void SetProgressCompletion(Completion* completion, int chunkSize);

  // Results, once finished.
  int32_t GetHTTPStatus() const { return httpStatus_; }
  bool IsNew() const { return isNew_; }
  // 0 without a readable Last-Modified; -1 for a date 32-bit time cannot hold.
  int32_t GetLastModified() const { return lastModified_; }
  // 0 when none was announced, or for a chunked body.
  int32_t GetContentLength() const { return contentLength_; }
  const std::string& GetContentType() const { return contentType_; }
  // Memory mode only.
  SmartPtr<ByteBuffer> GetBody() const { return body_; }
  int GetRedirectCount() const { return redirectCount_; }

  const std::string& GetHost() const { return host_; }
  const std::string& GetPath() const { return path_; }
  const std::string& GetLocalFile() const { return localFile_; }
  const std::string& GetRedirectHost() const { return redirectHost_; }
  const std::string& GetRedirectPath() const { return redirectPath_; }

  // A reply 301 or 302 to an operation that already followed this many
  // redirects ends it with QS_HTTP_TooManyRedirects.
  static constexpr int kMaxRedirects = 5;
  // The most bytes a reply's head (status line and header lines, CR LF and
  // the empty line counted) may hold; a longer head ends the operation with
  // QS_HTTP_HeadTooLong.
  static constexpr uint32_t kMaxHeadLength = HttpHeadRules::kMaxLength;

 protected:
  void Execute() override;
  void Cleanup() override;
  bool HandleTrackedOp(AsyncOp* op, int tag) override;

 private:
  enum Tag { kSendTag = 0, kConnectTag = 1, kStatusTag = 2, kHeaderTag = 3, kBodyTag = 4, kRedirectTag = 5 };
  // What the end of the headers leads to.
  enum class Next { kBody, kRedirect, kKeep };

  // The time left for a blocking step; -1 without a limit.
  int BlockingTimeLeft() const;
  // False when something other than a regular file (a link, a folder, a
  // pipe) is at the local file's path; otherwise notes a file found there.
  bool LookAtLocalFile();
  SmartPtr<ByteBuffer> BuildRequest();
  // QS_Pending: read header lines next; anything else ends the operation.
  KitStatus OnStatusLine(const ByteBuffer* line);
  // QS_Pending: read the next line; QS_Success: the headers ended.
  KitStatus OnHeaderLine(const ByteBuffer* line);
  // Whether the whole head makes sense for the request that was sent.
  KitStatus OnHeadEnd();
  // A 206 fits only the range that was asked for, to the resource's end.
  KitStatus CheckPartialReply();
  Next AfterHeaders();
  void DropSocket();
  // QS_Pending: the child runs; anything else ends the operation.
  KitStatus MakeRedirect(SmartPtr<HTTPGetOp>* child);
  void TakeResults(const HTTPGetOp* child);
  SmartPtr<RecvBytesOp> MakeBodyReceive();
  KitStatus OnBodyDone(RecvBytesOp* receive);

  void ExecuteBlocking();
  void ContinueAfterHeaders();  // asynchronous
  void QueueOnSocket(SocketOp* op, int tag);

  SmartPtr<BlockingSocket> socket_;
  std::string host_;
  std::string path_;
  std::string localFile_;
  bool fillLocalFile_ = false;
  uint32_t localFileLimit_ = 0;
  std::string redirectHost_;
  std::string redirectPath_;
  int32_t lastModified_ = 0;
  uint32_t localFileTime_ = 0;
  int64_t localFileSize_ = 0;
  bool localFileFound_ = false;
  std::string contentType_;
  int32_t contentLength_ = 0;
  bool chunked_ = false;
  // A 206 reply's Content-Range, when one could be read.
  HttpRange range_;
  bool rangeRead_ = false;
  // The bytes a 206 reply's body must hold.
  uint32_t partLength_ = 0;
  SmartPtr<ByteBuffer> body_;
  int32_t httpStatus_ = 0;
  bool isNew_ = true;
  SmartPtr<Completion> progressCompletion_;
  int chunkSize_ = 0;
  int redirectCount_ = 0;
  // The request carried If-Range and Range for an existing local file.
  bool rangeSent_ = false;
  HttpHeadRules head_;
};

}  // namespace QAVAPI
