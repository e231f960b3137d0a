#include "kit/socket_op_recv_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kit/kit_core.h"
#include "kit/limit_setting.h"
#include "kit/silence_limit.h"
#include "platform/file_close_script.h"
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

RecvBytesOp::~RecvBytesOp() { CloseFile(false); }

void RecvBytesOp::SetChunkCompletion(Completion* completion, uint32_t chunkSize) {
  chunkCompletion_ = completion;
  chunkSize_ = chunkSize;
}

void RecvBytesOp::SetFile(const std::string& fileName, off_t at, uint32_t fileTime) {
  fileName_ = fileName;
  at_ = at;
  fileTime_ = fileTime;
}

void RecvBytesOp::SetFileAsAsked(const struct stat* asked) {
  checkAsked_ = true;
  foundAsked_ = asked != nullptr;
  if (asked) asked_ = *asked;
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
  KitStatus status = FindFileRoom();
  if (status != QS_Success) return status;
  int fd = -1;
  if (fillExisting_) {
    // Never through a link, and never a pipe or folder at the path.
    fd = platform::OpenRegularFileForWrite(fileName_, O_WRONLY);
    if (fd < 0) return QS_FailedToOpenFile;
    if (!AsAsked(fd)) status = QS_FailedToWriteToFile;
  } else {
    status = OpenPrivateFile(&fd);
  }
  if (status == QS_Success) {
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) status = QS_FailedToOpenFile;
  }
  if (status != QS_Success) {
    if (fd >= 0) ::close(fd);
    if (!privateName_.empty()) ::unlink(privateName_.c_str());
    privateName_.clear();
    return status;
  }
  openedHere_ = true;
  return QS_Success;
}

bool RecvBytesOp::AsAsked(int named) const {
  if (!checkAsked_) return true;
  struct stat info {};
  if (named < 0 || ::fstat(named, &info) != 0) return !foundAsked_;
  return foundAsked_ && platform::SameFileState(info, asked_);
}

KitStatus RecvBytesOp::OpenPrivateFile(int* fd) {
  // The file at the name is only read, never through a link.
  const int named = platform::OpenRegularFileForReadAt(AT_FDCWD, fileName_);
  if (named < 0 && errno != ENOENT) return QS_FailedToOpenFile;
  KitStatus status = AsAsked(named) ? QS_Success : QS_FailedToWriteToFile;
  if (status == QS_Success) {
    privateName_ = platform::TemporaryTemplateBeside(fileName_);
    *fd = ::mkostemp(&privateName_[0], O_CLOEXEC);
    if (*fd < 0) {
      privateName_.clear();
      status = QS_FailedToOpenFile;
    }
  }
  // The bytes before the range, as the file has them.
  if (status == QS_Success && at_ > 0) {
    // Fewer bytes there than asked for (or none) is not the file asked for.
    if (named < 0 || platform::CopyFileStart(named, *fd, at_) != at_) status = QS_FailedToWriteToFile;
  }
  if (named >= 0) ::close(named);
  return status;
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
  if (fileLimit_ == 0 || at_ == 0) return QS_Success;
  // Checked before anything is written, so a file at its limit is kept.
  if (at_ >= static_cast<off_t>(fileLimit_)) return QS_WSAENOBUFS;
  fileRoom_ = fileLimit_ - static_cast<uint32_t>(at_);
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
  if (!fileName_.empty() || file_ != nullptr) return CloseFile(true);
  result_ = buffer_.ToByteBuffer();
  return result_ ? QS_Success : QS_WSAENOBUFS;
}

KitStatus RecvBytesOp::CloseFile(bool done) {
  if (file_ == nullptr) return QS_Success;
  std::FILE* file = file_;
  bool openedHere = openedHere_;
  file_ = nullptr;
  openedHere_ = false;
  if (!openedHere) return QS_Success;
  bool ok = std::fflush(file) == 0;
  if (ok && done && readBack_) ok = ReadBack(fileno(file)) == QS_Success;
  // Dated through the open file, after its last write, so no name (or a
  // link put in its place) is followed; a descriptor of its own outlives
  // the close.
  const int dated = ok && fileTime_ != 0 ? ::fcntl(fileno(file), F_DUPFD_CLOEXEC, 0) : -1;
  // The close comes before the rename: a network file system reports a
  // failed write-back only there, and the file at the name then stays.
  const bool closed = std::fclose(file) == 0;
  ok = !platform::TakeCloseFailure(fileName_) && closed && ok;
  bool inPlace = ok;
  if (!privateName_.empty()) {
    // A rename replaces whatever is at the name, a link included, whole.
    // It comes before the dating: a private file with an old time would
    // pass for one a killed download left, and be removed.
    const bool keep = ok && (done || received_ > 0);
    inPlace = keep && ::rename(privateName_.c_str(), fileName_.c_str()) == 0;
    if (keep && !inPlace) ok = false;
    if (!inPlace) ::unlink(privateName_.c_str());
    privateName_.clear();
  }
  if (dated >= 0) {
    if (inPlace) {
      timespec times[2];
      times[0].tv_sec = static_cast<time_t>(fileTime_);
      times[0].tv_nsec = 0;
      times[1] = times[0];
      ::futimens(dated, times);
    }
    ::close(dated);
  }
  return ok ? QS_Success : QS_FailedToWriteToFile;
}

KitStatus RecvBytesOp::ReadBack(int fd) {
  std::string bytes;
  const size_t most = fileLimit_ != 0 ? fileLimit_ : RecvMemoryLimit();
  if (::lseek(fd, 0, SEEK_SET) != 0 || !platform::ReadOpenRegularFile(::dup(fd), most, bytes)) {
    return QS_FailedToWriteToFile;
  }
  result_ = new ByteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return QS_Success;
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
  if (privateName_.empty()) {
    // A filled file is the caller's: it is emptied, not removed.
    std::fflush(file);
    ::ftruncate(fileno(file), 0);
  } else {
    ::unlink(privateName_.c_str());
    privateName_.clear();
  }
  std::fclose(file);
  return status;
}

void RecvBytesOp::Cleanup() {
  SocketOp::Cleanup();
  CloseFile(false);
}

}  // namespace QAVAPI
