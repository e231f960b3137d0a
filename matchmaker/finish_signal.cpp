/*
 * Holds one process-wide signal that the game's thread waits on. mm_finish_signal_set sets it
 * directly, and so does the completion mm_start_signalled attaches, whichever operation finishes.
 */
#include "matchmaker/finish_signal.h"

#include "platform/event.h"

namespace {

platform::Event g_finished(false, false);

class FinishSignalCompletion : public QAVAPI::Completion {
 public:
  void Complete(QAVAPI::SmartPtr<QAVAPI::AsyncOp>) override { mm_finish_signal_set(); }
};

}  // namespace

void mm_start_signalled(QAVAPI::AsyncOp* op, uint32_t timeoutMs) {
  op->SetCompletion(new FinishSignalCompletion());
  op->RunAsync(timeoutMs);
}

void mm_finish_signal_set() { g_finished.Set(); }

void mm_finish_signal_clear() { g_finished.Reset(); }

void mm_finish_signal_wait(uint32_t ms) { g_finished.Wait(ms); }
