// One signal for the game's thread: set whenever an operation that it waits
// for has delivered its result, so that its wait ends then instead of on
// the clock.
#pragma once
#include <cstdint>

#include "kit/async_op.h"

// Starts op within timeoutMs (kNoTimeout: no time limit), with a
// completion of its own that sets the signal.
void mm_start_signalled(QAVAPI::AsyncOp* op, uint32_t timeoutMs);
void mm_finish_signal_set();
// At start-up: nothing finished in an earlier run cuts a wait short.
void mm_finish_signal_clear();
// Waits until the signal is set (and takes it) or ms pass. The signal is
// shared: the caller looks at its own operation again after every wait.
void mm_finish_signal_wait(uint32_t ms);
