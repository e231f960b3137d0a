/*
 * Downloads two message-of-the-day texts, a system one and a per-product one, from a host taken
 * from a setting, each into its own cache file. Execute resets the per-index results, removes
 * stale replacement files and sets up both downloads. When asynchronous, it tracks both, and
 * HandleTrackedOp finishes once the last one ends. When blocking, it runs them in turn within the
 * remaining timeout. ReadMOTD returns the downloaded text, or falls back to reading the cache
 * file.
 */
#include "kit/motd_op.h"

#include "kit/http_get_op.h"
#include "kit/motd_text.h"
#include "kit/string_util.h"
#include "platform/regular_file.h"
#include "platform/settings.h"

namespace QAVAPI {
namespace {

constexpr const char* kDefaultWebHost = "www.qav.example";
constexpr const char* kSystemPath = "/motd/sys/motd.txt";

}  // namespace

std::string MOTDWebHost() { return platform::GetSetting("QAV_WEB_HOST", kDefaultWebHost); }

GetMOTDOp::GetMOTDOp(const std::string& product) : product_(product) {
  cacheFile_[kSystem] = "_qavsysmotd.txt";
  cacheFile_[kProduct] = "_qav" + product + "motd.txt";
}

std::string GetMOTDOp::ProductPath(const std::string& product) {
  // The product is lowercased only in the path, so "Foo" gives "/motd/foo/motd.txt", while the
  // cache file name keeps the product as given.
  return "/motd/" + StringToLower(product) + "/motd.txt";
}

void GetMOTDOp::Execute() {
  for (int i = 0; i < 2; ++i) {
    isNew_[i] = false;
    text_[i] = nullptr;
    downloadStatus_[i] = QS_None;
    httpStatus_[i] = 0;
  }
  platform::RemoveStaleReplacements({cacheFile_[kSystem], cacheFile_[kProduct]}, kLeftoverAge, kLeftoverScanNames);
  const std::string host = MOTDWebHost();
  SmartPtr<HTTPGetOp> downloads[2] = {new HTTPGetOp(host, kSystemPath), new HTTPGetOp(host, ProductPath(product_))};
  for (int i = 0; i < 2; ++i) {
    downloads[i]->SetLocalFile(cacheFile_[i]);
    downloads[i]->SetLocalFileLimit(kCacheFileLimit);
    downloads[i]->SetReadBackLocalFile();
  }

  if (IsAsync()) {
    // Both are tracked before either starts, so the first to end never
    // finds itself the last.
    for (int i = 0; i < 2; ++i) Track(downloads[i], i);
    for (int i = 0; i < 2; ++i) downloads[i]->RunAsync();
    return;
  }
  for (int i = 0; i < 2; ++i) {
    // The second download gets whatever time the first one left.
    downloads[i]->Run(kModeBlock, GetTimeout() == kNoTimeout ? kNoTimeout : TimeLeft());
    Record(downloads[i], i);
  }
  FinishWithResult();
}

bool GetMOTDOp::HandleTrackedOp(AsyncOp* op, int tag) {
  // Other tags belong to no download here, and false passes them on.
  if (tag != kSystem && tag != kProduct) return false;
  Record(static_cast<HTTPGetOp*>(op), tag);
  // The result is reported only after both downloads are recorded.
  if (TrackedCount() == 0) FinishWithResult();
  return true;
}

void GetMOTDOp::Record(const HTTPGetOp* download, int index) {
  downloadStatus_[index] = download->GetStatus();
  httpStatus_[index] = download->GetHTTPStatus();
  // A failed download leaves text_ null, so ReadMOTD falls back to the cache file.
  if (downloadStatus_[index] != QS_Success) return;
  isNew_[index] = download->IsNew();
  const SmartPtr<ByteBuffer> bytes = download->GetBody();
  if (!bytes) return;
  text_[index] = MOTDTextOf(bytes->data(), bytes->length());
  // An empty body never counts as new, while a body whose first byte is not '1' always does,
  // whatever IsNew said.
  if (bytes->length() == 0) {
    isNew_[index] = false;
  } else if (bytes->data()[0] != '1') {
    isNew_[index] = true;
  }
}

void GetMOTDOp::FinishWithResult() {
  // A system failure is reported even when both downloads failed.
  if (downloadStatus_[kSystem] != QS_Success) {
    Finish(QS_GetMOTD_SysNotFound);
  } else if (downloadStatus_[kProduct] != QS_Success) {
    Finish(QS_GetMOTD_GameNotFound);
  } else {
    Finish(QS_Success);
  }
}

SmartPtr<ByteBuffer> GetMOTDOp::ReadMOTD(int index) const {
  if (index != kSystem && index != kProduct) return nullptr;
  if (text_[index]) return text_[index];
  std::string bytes;
  // At most kCacheFileLimit bytes of the cache file are read.
  if (!ReadFileStart(cacheFile_[index].c_str(), kCacheFileLimit, &bytes)) return nullptr;
  return MOTDTextOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace QAVAPI
