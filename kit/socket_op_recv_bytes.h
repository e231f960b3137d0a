// Receives a number of bytes, or everything until the peer closes, into
// memory or into a file, with optional progress notifications. A stop of
// the kit ends it with QS_Killed; a peer silent for SilenceLimit(), or a
// time limit that passes even while bytes keep coming, with QS_TimedOut.
// An HTTP body is received as its framing says (SetFraming); one whose
// bytes break their framing leaves none of them in its file: the file is
// left as it was, a filled one emptied. Any other failure keeps what
// arrived, for a resume, unless writing it failed, at the close too: then
// none of it takes the file's name (a filled file keeps what reached it).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "kit/http_chunked.h"
#include "kit/http_reply_head.h"
#include "kit/socket_op.h"
#include "kit/write_buffer.h"

namespace QAVAPI {

class RecvBytesOp : public SocketOp {
 public:
  // count 0: until the peer closes.
  RecvBytesOp(uint32_t count, AsyncSocket* socket);
  ~RecvBytesOp() override;

  // Progress: chunkCompletion gets a RecvChunkOp each time more than
  // chunkSize bytes arrived since the last one; chunk size 0 means none.
  void SetChunkCompletion(Completion* completion, uint32_t chunkSize);
  // The bytes go to this file after its first at bytes (0: the file is
  // rewritten from empty). They are written into a private file made beside
  // it, which takes the file's first at bytes and is then renamed over it:
  // a reader, or another download, finds the file only ever whole as one
  // receive left it, and the bytes land where the range they answer starts.
  // A non-zero fileTime (seconds) becomes the file's access and
  // modification time once it is in place.
  void SetFile(const std::string& fileName, off_t at, uint32_t fileTime);
  // File mode: the file must exist already (the caller made it empty and
  // so claimed its name) and is filled in place from its start; it is never
  // made here.
  void SetFillExistingFile() { fillExisting_ = true; }
  // File mode: the most bytes the file may hold, 0 for no limit; the bytes
  // kept before at count, so a resume only adds what is left. A count or a
  // stream beyond it fails with QS_WSAENOBUFS, the excess never written; a
  // file to resume already at the limit is left as it is.
  void SetFileLimit(uint32_t bytes) { fileLimit_ = bytes; }
  // File mode: the file as it was when the bytes were asked for, null when
  // none was there. When the receive starts, another file at its name, or
  // this one changed, fails it with QS_FailedToWriteToFile, and the file
  // is left as it is (none is made).
  void SetFileAsAsked(const struct stat* asked);
  // File mode: once done, GetBytes() also holds the bytes of the file as
  // this receive left it, read before it is put in place.
  void SetReadBack() { readBack_ = true; }
  // With a count of 0: an HTTP body, framed as its head said. kNone
  // receives nothing (a file is still rewritten, empty). kChunks keeps only
  // the decoded data, and every limit, progress notification and
  // GetReceived counts decoded bytes; a close before the last chunk fails
  // with QS_AsyncSocket_Shutdown. An exact length (kChunks, kClose) fails
  // with QS_HTTP_InvalidHeader when the body holds more, or when its last
  // chunk comes before it; a close before it is a cut-off
  // (QS_AsyncSocket_Shutdown). The framing's offset is the caller's to
  // pass to SetFile and SetFileAsAsked.
  void SetFraming(const HttpBodyFraming& framing);
  // A lower bound than RecvMemoryLimit for what this receive keeps in
  // memory.
  void SetMemoryLimit(uint32_t bytes) {
    memoryCap_ = bytes;
    memoryCapped_ = true;
  }

  // The bytes received into memory, once done; null in file mode unless
  // read back.
  SmartPtr<ByteBuffer> GetBytes() const { return result_; }
  uint32_t GetCount() const { return count_; }
  uint32_t GetReceived() const { return received_; }
  SmartPtr<SocketOp> Clone() override;

 protected:
  KitStatus Start() override;
  KitStatus Continue() override { return ReceiveLoop(); }
  void Cleanup() override;

  void SetCount(uint32_t count) { count_ = count; }
  KitStatus ReceiveLoop();

 private:
  // got: bytes received (decoded ones when chunked); stored: a failure to
  // keep them (file, memory) or to decode them.
  KitStatus ReceiveSome(int* got, KitStatus* stored);
  // Keeps n more bytes, pending of them kept already since received_ was
  // last counted.
  KitStatus Store(const unsigned char* data, size_t n, uint32_t pending);
  // Sets fileRoom_ for the file just opened; fails when it has no room for
  // the count or for anything at all.
  KitStatus FindFileRoom();
  void ReportProgress(int got);
  KitStatus Done();
  // done: the receive succeeded. The private file takes the file's place
  // when it succeeded or holds bytes received; otherwise it goes.
  KitStatus CloseFile(bool done);
  // Opens the file as SetFile and SetFileAsAsked say.
  KitStatus OpenFile();
  // The private file, holding the file's first at bytes.
  KitStatus OpenPrivateFile(int* fd);
  // False when the file opened at its name (-1: none there) is not the
  // one the bytes were asked for.
  bool AsAsked(int named) const;
  KitStatus ReadBack(int fd);
  // Takes the bytes this receive wrote out of its file again; returns
  // status.
  KitStatus DropWritten(KitStatus status);
  // Marks the framing broken, so that none of the bytes are kept.
  KitStatus Broken(KitStatus status);

  WriteBuffer buffer_;
  std::unique_ptr<unsigned char[]> block_;
  SmartPtr<ByteBuffer> result_;
  uint32_t count_;
  uint32_t received_ = 0;
  std::FILE* file_ = nullptr;
  std::string fileName_;
  // The private file's name while it is open.
  std::string privateName_;
  off_t at_ = 0;
  bool fillExisting_ = false;
  bool readBack_ = false;
  uint32_t fileLimit_ = 0;
  // What this receive may still add under fileLimit_.
  uint32_t fileRoom_ = 0;
  bool openedHere_ = false;
  uint32_t fileTime_ = 0;
  SmartPtr<Completion> chunkCompletion_;
  uint32_t chunkSize_ = 0;
  uint32_t sinceChunk_ = 0;
  uint32_t memoryLimit_ = 0;
  uint32_t memoryCap_ = 0;
  bool memoryCapped_ = false;
  bool checkAsked_ = false;
  bool foundAsked_ = false;
  struct stat asked_ {};
  bool noBody_ = false;
  int64_t exactLength_ = -1;
  bool broken_ = false;
  std::unique_ptr<ChunkedDecoder> chunked_;
};

// One progress notification of a RecvBytesOp; finishes at once.
class RecvChunkOp : public AsyncOp {
 public:
  explicit RecvChunkOp(RecvBytesOp* op) : op_(op) {}
  SmartPtr<RecvBytesOp> GetRecvOp() const { return op_; }

 protected:
  void Execute() override { Finish(QS_Success); }

 private:
  SmartPtr<RecvBytesOp> op_;
};

// The most a receive may hold in memory ("QAV_RECV_MEMORY_LIMIT", bytes,
// default 16 MiB): a peer's announced count beyond it is refused.
uint32_t RecvMemoryLimit();

}  // namespace QAVAPI
