/*
 * Queues the message-of-the-day request and, once matchmaker_ping sees it succeed, copies both
 * texts into the game's buffers.
 */
#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/motd_copy.h"
#include "matchmaker/requests.h"

extern "C" int matchmaker_motd_get(char* systemText, int systemSize, char* productText, int productSize) {
  mm_state& state = mm_state_get();
  if (!mm_running()) return 0;
  QAVAPI::SmartPtr<QAVAPI::GetMOTDOp> op = new QAVAPI::GetMOTDOp(state.productName);
  // The buffers and sizes travel with the request and are written only later, when it completes.
  mm_queue_motd(MM_REQ_MOTD, op, systemText, systemSize, productText, productSize);
  return 1;
}

void mm_motd_done(mm_request& request) {
  // value1 and value3 hold the system buffer and its size, and value2 and value4 hold the product
  // buffer and its size, in the order given to mm_queue_motd.
  mm_copy_motd(static_cast<char*>(request.value1), request.value3, request.motd_op->GetSysMOTD());
  mm_copy_motd(static_cast<char*>(request.value2), request.value4, request.motd_op->GetGameMOTD());
}
