#include <cstring>

#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"

namespace {

// At most size - 1 bytes, the rest zero; size 0 leaves the buffer alone.
void CopyText(char* buffer, int size, const QAVAPI::SmartPtr<QAVAPI::ByteBuffer>& text) {
  if (!buffer || size <= 0) return;
  std::memset(buffer, 0, static_cast<size_t>(size));
  if (!text) return;
  const char* bytes = reinterpret_cast<const char*>(text->data());
  size_t length = strnlen(bytes, text->length());
  if (length > static_cast<size_t>(size) - 1) length = static_cast<size_t>(size) - 1;
  std::memcpy(buffer, bytes, length);
}

}  // namespace

extern "C" int matchmaker_motd_get(char* systemText, int systemSize, char* productText, int productSize) {
  mm_state& state = mm_state_get();
  if (!mm_running()) return 0;
  QAVAPI::SmartPtr<QAVAPI::GetMOTDOp> op = new QAVAPI::GetMOTDOp(state.productName);
  mm_queue_motd(MM_REQ_MOTD, op, systemText, systemSize, productText, productSize);
  return 1;
}

void mm_motd_done(mm_request& request) {
  CopyText(static_cast<char*>(request.value1), request.value3, request.motd_op->GetSysMOTD());
  CopyText(static_cast<char*>(request.value2), request.value4, request.motd_op->GetGameMOTD());
}
