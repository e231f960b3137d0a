#include "matchmaker/library_state.h"

#include "matchmaker/trace.h"

mm_state& mm_state_get() {
  // Made on first use, before the unload guard of the first start, so the
  // guard goes first.
  static mm_state state;
  return state;
}

bool mm_running() {
  if (mm_state_get().active) return true;
  mm_trace("MM: not initialized.\n");
  return false;
}
