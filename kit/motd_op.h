// The two message-of-the-day texts, the system's and one product's, each
// downloaded into a cache file in the current folder. A download keeps a
// file that is complete and unchanged on the server, so a message's body
// is read only when it changed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "kit/byte_buffer.h"
#include "kit/op_tracker.h"

namespace QAVAPI {

class HTTPGetOp;

// The service's web host, "host" or "host:port" ("QAV_WEB_HOST").
std::string MOTDWebHost();

class GetMOTDOp : public AsyncOpWithTracker {
 public:
  enum { kSystem = 0, kProduct = 1 };
  // The most bytes a cache file may hold, written or read (1 MiB, far above
  // any real message): a longer text fails its download with QS_WSAENOBUFS,
  // and a file made longer by someone else is read only this far.
  static constexpr uint32_t kCacheFileLimit = 1024 * 1024;
  // A download's private file beside a cache file that nothing wrote for
  // this long (seconds) was left by a killed game, since a download ends
  // within the call limit (two minutes at most): each run removes those of
  // its two cache files.
  static constexpr time_t kLeftoverAge = 60 * 60;
  // The removal looks at no more than this many names of the folder, so a
  // run stays quick in a crowded one: private files past them stay.
  static constexpr size_t kLeftoverScanNames = 100000;

  explicit GetMOTDOp(const std::string& product);

  // The text without the file's marker character, CR LF read as LF, with a
  // closing zero byte that the length counts. A download that succeeded
  // gives the file as it wrote or kept it, read before it let go of it, so
  // no later download's rewrite shows; otherwise the file is read now,
  // null when it cannot be.
  SmartPtr<ByteBuffer> GetSysMOTD() const { return ReadMOTD(kSystem); }
  SmartPtr<ByteBuffer> GetGameMOTD() const { return ReadMOTD(kProduct); }
  SmartPtr<ByteBuffer> ReadMOTD(int index) const;

  bool IsNew(int index) const { return isNew_[index]; }
  KitStatus GetDownloadStatus(int index) const { return downloadStatus_[index]; }
  int32_t GetHTTPStatus(int index) const { return httpStatus_[index]; }
  const std::string& GetCacheFile(int index) const { return cacheFile_[index]; }
  const std::string& GetProduct() const { return product_; }
  // The path a product's message is asked for.
  static std::string ProductPath(const std::string& product);

 protected:
  void Execute() override;
  // Both cache files are in their final state before the completion runs.
  void Cleanup() override { SettleTracked(); }
  bool HandleTrackedOp(AsyncOp* op, int tag) override;

 private:
  void Record(const HTTPGetOp* download, int index);
  void FinishWithResult();

  std::string product_;
  bool isNew_[2] = {false, false};
  KitStatus downloadStatus_[2] = {QS_None, QS_None};
  int32_t httpStatus_[2] = {0, 0};
  std::string cacheFile_[2];
  SmartPtr<ByteBuffer> text_[2];
};

}  // namespace QAVAPI
