#include "kit/socket_op_recv_bytes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kit/kit_core.h"
#include "kit/limit_setting.h"
#include "kit/silence_limit.h"
#include "platform/regular_file.h"

namespace QAVAPI {
namespace {
constexpr uint32_t kDefaultMemoryLimit = 16u * 1024 * 1024;
// Receives into files and of unknown size go through one block of this
// size: large enough that a fast download costs few calls and writes.
constexpr int kBlockSize = 64 * 1024;
}  // namespace

uint32_t RecvMemoryLimit() { return LimitSetting("QAV_RECV_MEMORY_LIMIT", kDefaultMemoryLimit, 0xFFFFFFFFu); }

RecvBytesOp::RecvBytesOp(uint32_t count, AsyncSocket* socket) : SocketOp(socket), buffer_(0), count_(count) {
  SetWaitFlags(true, false, false);
  SetSilenceLimit(SilenceLimit());
}

RecvBytesOp::~RecvBytesOp() { CloseFile(); }

void RecvBytesOp::SetChunkCompletion(Completion* completion, uint32_t chunkSize) {
  chunkCompletion_ = completion;
  chunkSize_ = chunkSize;
}

void RecvBytesOp::SetFile(const std::string& fileName, bool append, uint32_t fileTime) {
  fileName_ = fileName;
  append_ = append;
  fileTime_ = fileTime;
}

SmartPtr<SocketOp> RecvBytesOp::Clone() { return new RecvBytesOp(count_, Socket()); }

void RecvBytesOp::SetFraming(const HttpBodyFraming& framing) {
  using End = HttpBodyFraming::End;
  noBody_ = framing.end == End::kNone;
  count_ = framing.end == End::kLength ? static_cast<uint32_t>(framing.length) : 0;
  chunked_.reset(framing.end == End::kChunks ? new ChunkedDecoder() : nullptr);
  exactLength_ = framing.end == End::kChunks || framing.end == End::kClose ? framing.length : -1;
}

KitStatus RecvBytesOp::Start() {
  received_ = 0;
  sinceChunk_ = 0;
  openedHere_ = false;
  broken_ = false;
  if (chunked_) chunked_.reset(new ChunkedDecoder());
  if (file_ == nullptr && !fileName_.empty()) {
    const KitStatus opened = OpenFile();
    if (opened != QS_Success) return opened;
  }
  if (file_ == nullptr) {
    memoryLimit_ = RecvMemoryLimit();
    if (memoryCapped_ && memoryCap_ < memoryLimit_) memoryLimit_ = memoryCap_;
    if (count_ != 0) {
      // The count is the peer's word: it is checked before it is allocated.
      if (count_ > memoryLimit_ || buffer_.Length() > memoryLimit_ - count_) return QS_WSAENOBUFS;
      if (!buffer_.SetCapacity(buffer_.Length() + count_)) return QS_WSAENOBUFS;
    }
  }
  if (noBody_) return Done();
  return ReceiveLoop();
}

KitStatus RecvBytesOp::OpenFile() {
  if (fileLimit_ != 0 && count_ > fileLimit_) return QS_WSAENOBUFS;
  // Never through a link, and never a pipe or folder at the path. A file
  // to fill must be there already: it is never made here. Nothing is cut
  // before the lock is held and the file is found as it was asked for.
  const int flags = fillExisting_ ? O_WRONLY : O_WRONLY | O_CREAT | (append_ ? O_APPEND : 0);
  const int fd = platform::OpenRegularFileForWrite(fileName_, flags, 0666);
  if (fd < 0) return QS_FailedToOpenFile;
  struct stat info {};
  KitStatus status = QS_Success;
  // Only another writer refuses the lock; a file system without locks
  // leaves the size check alone to keep the file as it was asked for.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    status = QS_FailedToWriteToFile;
  } else if (::fstat(fd, &info) != 0) {
    status = QS_FailedToOpenFile;
  } else if (sizeAsked_ >= 0 && info.st_size != sizeAsked_) {
    status = QS_FailedToWriteToFile;
  } else {
    startSize_ = info.st_size;
    startTimes_[0] = info.st_atim;
    startTimes_[1] = info.st_mtim;
    status = FindFileRoom();
  }
  if (status == QS_Success && !append_ && ::ftruncate(fd, 0) != 0) status = QS_FailedToWriteToFile;
  if (status == QS_Success) {
    file_ = ::fdopen(fd, append_ ? "ab" : "wb");
    if (file_ == nullptr) status = QS_FailedToOpenFile;
  }
  if (status != QS_Success) {
    ::close(fd);
    return status;
  }
  openedHere_ = true;
  return QS_Success;
}

KitStatus RecvBytesOp::ReceiveSome(int* got, KitStatus* stored) {
  *stored = QS_Success;
  if (file_ == nullptr && count_ != 0) {
    uint32_t space = buffer_.Capacity() - buffer_.Length();
    if (space > count_ - received_) space = count_ - received_;
    // The block was sized for the count in Start; receive straight into it.
    auto* free = const_cast<unsigned char*>(buffer_.Data()) + buffer_.Length();
    KitStatus status = Socket()->Recv(free, static_cast<int>(space), got);
    if (*got > 0) {
      NoteActivity();
      buffer_.SetLength(buffer_.Length() + static_cast<uint32_t>(*got));
    }
    return status;
  }
  if (!block_) block_.reset(new unsigned char[kBlockSize]);
  unsigned char* block = block_.get();
  int want = kBlockSize;
  // A complete file ends the receive even when the peer sends more.
  if (file_ != nullptr && count_ != 0 && count_ - received_ < static_cast<uint32_t>(want)) {
    want = static_cast<int>(count_ - received_);
  }
  KitStatus status = Socket()->Recv(block, want, got);
  if (*got <= 0) return status;
  // Every byte counts as a sign of life, framing included.
  NoteActivity();
  size_t n = static_cast<size_t>(*got);
  if (!chunked_) {
    *stored = Store(block, n, 0);
    return status;
  }
  uint32_t decoded = 0;
  *stored = chunked_->Feed(block, n, [this, &decoded](const unsigned char* data, size_t size) {
    const KitStatus kept = Store(data, size, decoded);
    if (kept == QS_Success) decoded += static_cast<uint32_t>(size);
    return kept;
  });
  if (chunked_->FramingBroken()) broken_ = true;
  *got = static_cast<int>(decoded);
  return status;
}

KitStatus RecvBytesOp::Store(const unsigned char* data, size_t n, uint32_t pending) {
  if (exactLength_ >= 0 && static_cast<int64_t>(n) > exactLength_ - received_ - pending) {
    return Broken(QS_HTTP_InvalidHeader);
  }
  if (file_ != nullptr) {
    if (fileLimit_ != 0 && n > fileRoom_ - received_ - pending) return QS_WSAENOBUFS;
    if (std::fwrite(data, 1, n, file_) != n) return QS_FailedToWriteToFile;
    return QS_Success;
  }
  if (buffer_.Length() + n > memoryLimit_) return QS_WSAENOBUFS;
  buffer_.AppendBytes(data, static_cast<uint32_t>(n));
  return buffer_.Failed() ? QS_WSAENOBUFS : QS_Success;
}

KitStatus RecvBytesOp::FindFileRoom() {
  fileRoom_ = fileLimit_;
  if (fileLimit_ == 0 || !append_) return QS_Success;
  // Checked before anything is written, so a file at its limit is kept.
  if (startSize_ >= static_cast<off_t>(fileLimit_)) return QS_WSAENOBUFS;
  fileRoom_ = fileLimit_ - static_cast<uint32_t>(startSize_);
  return count_ > fileRoom_ ? QS_WSAENOBUFS : QS_Success;
}

void RecvBytesOp::ReportProgress(int got) {
  if (got <= 0 || !chunkCompletion_ || chunkSize_ == 0) return;
  sinceChunk_ += static_cast<uint32_t>(got);
  if (sinceChunk_ <= chunkSize_) return;
  SmartPtr<RecvChunkOp> chunk = new RecvChunkOp(this);
  chunk->SetCompletion(chunkCompletion_);
  chunk->Run(GetMode(), 0);
  sinceChunk_ %= chunkSize_;
}

KitStatus RecvBytesOp::ReceiveLoop() {
  for (;;) {
    // A peer that always has more to send never ends the loop by itself.
    if (KitCore::Stopping()) return QS_Killed;
    Socket()->WaitForRead(WaitLeft());
    int got = 0;
    KitStatus stored = QS_Success;
    KitStatus status = ReceiveSome(&got, &stored);
    if (stored != QS_Success) return broken_ ? DropWritten(stored) : stored;
    if (got > 0) received_ += static_cast<uint32_t>(got);
    ReportProgress(got);
    if (chunked_ && chunked_->Finished()) return Done();
    if (count_ == 0 && status == QS_AsyncSocket_Shutdown) return Done();
    if (count_ != 0 && received_ >= count_) return Done();
    if (status != QS_Success && status != QS_TimedOut) return status;
    if (got > 0 ? RunIsOver() : WaitLeft() == 0) return QS_TimedOut;
  }
}

KitStatus RecvBytesOp::Done() {
  // A close before the last chunk cuts the body short.
  if (chunked_ && !chunked_->Finished()) return QS_AsyncSocket_Shutdown;
  if (exactLength_ >= 0 && received_ != exactLength_) {
    return chunked_ ? DropWritten(Broken(QS_HTTP_InvalidHeader)) : QS_AsyncSocket_Shutdown;
  }
  if (!fileName_.empty() || file_ != nullptr) return CloseFile();
  result_ = buffer_.ToByteBuffer();
  return result_ ? QS_Success : QS_WSAENOBUFS;
}

KitStatus RecvBytesOp::CloseFile() {
  if (file_ == nullptr) return QS_Success;
  std::FILE* file = file_;
  bool openedHere = openedHere_;
  file_ = nullptr;
  openedHere_ = false;
  if (!openedHere) return QS_Success;
  // Dated through the open file, after its last write, so no name (or a
  // link put in its place) is followed.
  bool ok = std::fflush(file) == 0;
  if (ok && fileTime_ != 0) {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(fileTime_);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::futimens(fileno(file), times);
  }
  ok = std::fclose(file) == 0 && ok;
  return ok ? QS_Success : QS_FailedToWriteToFile;
}

KitStatus RecvBytesOp::Broken(KitStatus status) {
  broken_ = true;
  return status;
}

KitStatus RecvBytesOp::DropWritten(KitStatus status) {
  if (file_ == nullptr || !openedHere_) return status;
  std::FILE* file = file_;
  file_ = nullptr;
  openedHere_ = false;
  // What is still buffered goes out first, so the cut takes it too.
  std::fflush(file);
  const int fd = fileno(file);
  if (append_) {
    if (::ftruncate(fd, startSize_) == 0) ::futimens(fd, startTimes_);
  } else if (::ftruncate(fd, 0) == 0 && !fillExisting_) {
    // Removed only while the name is still this file.
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) == 0 && ::lstat(fileName_.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
      ::unlink(fileName_.c_str());
    }
  }
  std::fclose(file);
  return status;
}

void RecvBytesOp::Cleanup() {
  SocketOp::Cleanup();
  CloseFile();
}

}  // namespace QAVAPI
