// One HTTP/1.1 GET over a connection of its own, into a local file or into
// memory. A local file that exists is resumed (If-Range and Range from its
// size and time) or kept when it is complete and unchanged. The reply's head
// is read by RecvHttpHeadOp (interim replies skipped), and its end decides
// how the body is framed (HttpReplyHead::DecideBody): a 206 only in answer
// to the range asked, to the resource's end, holding exactly that range; a
// chunked body decoded, its limits counting the decoded bytes. A 416 keeps
// the file only when it names the file's size as the resource's; otherwise
// the resource is asked for whole, across redirects too. The body goes
// where its range starts, written beside the file and renamed over it, and
// only while the file is still as it was when asked for
// (RecvBytesOp::SetFileAsAsked). A reply that breaks HTTP's rules leaves
// none of its bytes in the file; one cut off inside a well-framed body
// keeps them for the next run to resume. Either way the file is final
// (renamed into place, or the private file removed) before the operation's
// completion runs, whatever ended it. A file already past its limit is
// asked for whole. Anything but a regular file at its path (a link
// included) fails the download with QS_FailedToOpenFile before it connects.
// 301 and 302 are followed up to a limit. Asynchronously it drives socket
// operations from HandleTrackedOp; blocking, it takes the same steps on the
// caller's thread, with the same decisions.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "kit/blocking_socket.h"
#include "kit/byte_buffer.h"
#include "kit/http_reply_head.h"
#include "kit/op_tracker.h"

namespace QAVAPI {

class RecvBytesOp;
class RecvHttpHeadOp;

class HTTPGetOp : public AsyncOpWithTracker {
 public:
  // host: a name or dotted address, optionally ":port" (80 otherwise);
  // path: sent unchanged, begins with "/".
  HTTPGetOp(const std::string& host, const std::string& path);

  // Before the operation runs; empty keeps the body in memory.
  void SetLocalFile(const std::string& path);
  // Before the operation runs: the local file exists and is empty, made by
  // the caller (who so claimed its name); it is filled in place from its
  // start, never resumed, and the request carries no Range.
  void SetFillLocalFile() { settings_.fillLocalFile = true; }
  // Before the operation runs: the most bytes the local file may hold, 0 for
  // no limit; a body that would make it longer (a resumed file's bytes
  // counted) fails with QS_WSAENOBUFS.
  void SetLocalFileLimit(uint32_t bytes) { settings_.localFileLimit = bytes; }
  // Before the operation runs: on success GetBody() also holds the local
  // file's bytes as this operation wrote or kept it, read before another
  // download could put a file of its own in its place. A kept file found
  // changed since it was asked for fails with QS_FailedToWriteToFile.
  void SetReadBackLocalFile() { settings_.readBack = true; }
  // Before the operation runs; progress every chunkSize body bytes.
  void SetProgressCompletion(Completion* completion, int chunkSize);

  // Results, once finished.
  int32_t GetHTTPStatus() const { return head_.Status(); }
  bool IsNew() const { return isNew_; }
  // 0 without a readable Last-Modified; -1 for a date 32-bit time cannot hold.
  int32_t GetLastModified() const { return head_.LastModified(); }
  // 0 when none was announced, or for a chunked body.
  int32_t GetContentLength() const;
  const std::string& GetContentType() const { return head_.ContentType(); }
  // Memory mode, or a local file read back.
  SmartPtr<ByteBuffer> GetBody() const { return body_; }
  int GetRedirectCount() const { return redirectCount_; }

  const std::string& GetHost() const { return host_; }
  const std::string& GetPath() const { return path_; }
  const std::string& GetLocalFile() const { return settings_.localFile; }
  const std::string& GetRedirectHost() const { return head_.LocationHost(); }
  const std::string& GetRedirectPath() const { return head_.LocationPath(); }

  // A reply 301 or 302 to an operation that already followed this many
  // redirects ends it with QS_HTTP_TooManyRedirects.
  static constexpr int kMaxRedirects = 5;

 protected:
  void Execute() override;
  void Cleanup() override;
  bool HandleTrackedOp(AsyncOp* op, int tag) override;

 private:
  enum Tag { kSendTag = 0, kConnectTag = 1, kHeadTag = 2, kBodyTag = 4, kRedirectTag = 5 };
  // What the end of the head leads to.
  enum class Next { kBody, kRedirect, kAskWhole, kKeep };

  // The time left for a blocking step; -1 without a limit.
  int BlockingTimeLeft() const;
  // False when something other than a regular file (a link, a folder, a
  // pipe) is at the local file's path; otherwise notes a file found there.
  bool LookAtLocalFile();
  SmartPtr<ByteBuffer> BuildRequest();
  SmartPtr<RecvHttpHeadOp> MakeHeadReceive();
  // QS_Pending reads on; anything else ends the operation.
  static KitStatus CheckStatus(int32_t status, bool rangeSent);
  // Takes the head that was read; QS_Success when the operation goes on.
  KitStatus OnHead(const RecvHttpHeadOp* receive);
  Next AfterHead();
  void DropSocket();
  // QS_Pending: the child runs; anything else ends the operation.
  KitStatus MakeFollowUp(Next next, SmartPtr<HTTPGetOp>* child);
  void TakeResults(const HTTPGetOp* child);
  SmartPtr<RecvBytesOp> MakeBodyReceive();
  KitStatus OnBodyDone(RecvBytesOp* receive);

  // Ends a download that keeps its local file; reads it back if asked to.
  KitStatus Keep();

  void ExecuteBlocking();
  void ContinueAfterHead();  // asynchronous
  void QueueOnSocket(SocketOp* op, int tag);

  // What the caller set, carried whole to a redirect or a request asked
  // again.
  struct Settings {
    std::string localFile;
    bool fillLocalFile = false;
    uint32_t localFileLimit = 0;
    bool readBack = false;
    SmartPtr<Completion> progressCompletion;
    int chunkSize = 0;
    // Asked for whole after a 416 that did not fit the local file.
    bool askWhole = false;
  };

  SmartPtr<BlockingSocket> socket_;
  std::string host_;
  std::string path_;
  Settings settings_;
  // The local file as it was found, when it was.
  struct stat localFileInfo_ {};
  uint32_t localFileTime_ = 0;
  int64_t localFileSize_ = 0;
  bool localFileFound_ = false;
  HttpReplyHead head_;
  HttpBodyFraming framing_;
  SmartPtr<ByteBuffer> body_;
  bool isNew_ = true;
  int redirectCount_ = 0;
  // The request carried If-Range and Range for an existing local file.
  bool rangeSent_ = false;
};

}  // namespace QAVAPI
