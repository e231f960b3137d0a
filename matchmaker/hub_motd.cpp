#include "kit/motd_op.h"
#include "kit/status.h"
#include "matchmaker/call_limit.h"
#include "matchmaker/library_state.h"
#include "matchmaker/lobbyhub.h"
#include "matchmaker/hub_fetch.h"
#include "matchmaker/motd_copy.h"
#include "matchmaker/trace.h"

using QAVAPI::GetMOTDOp;

namespace {

// Downloads both texts blocking, within what is left of the call's limit,
// and keeps the one asked for. Each fetch is decided by its own download,
// so a missing system text does not fail the product text.
int FetchMOTD(int which, char* buffer, int size, const mm_call_deadline& deadline) {
  QAVAPI::SmartPtr<GetMOTDOp> op = new GetMOTDOp(mm_state_get().productName);
  op->Run(QAVAPI::kModeBlock, deadline.left());
  QAVAPI::KitStatus status = op->GetDownloadStatus(which);
  if (status != QAVAPI::QS_Success) {
    mm_trace(" MM: Could not retrieve MOTD, result = (%s/%d).\n", QAVAPI::StatusToString(status), status);
    return 0;
  }
  mm_copy_motd(buffer, size, op->ReadMOTD(which));
  return 1;
}

}  // namespace

int mm_fetch_system_motd(char* buffer, int size, const mm_call_deadline& deadline) {
  return FetchMOTD(GetMOTDOp::kSystem, buffer, size, deadline);
}

int mm_fetch_product_motd(char* buffer, int size, const mm_call_deadline& deadline) {
  return FetchMOTD(GetMOTDOp::kProduct, buffer, size, deadline);
}

extern "C" int matchmaker_motd_get(char* systemText, int systemSize, char* productText, int productSize) {
  if (!mm_running()) return 0;
  const mm_call_deadline deadline;
  int system = mm_fetch_system_motd(systemText, systemSize, deadline);
  int product = mm_fetch_product_motd(productText, productSize, deadline);
  return system && product ? 1 : 0;
}
