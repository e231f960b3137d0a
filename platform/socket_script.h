// Test seam: scripts what the next receives on one socket return, for the
// byte-exact cases the kernel cannot guarantee. Each step either caps the
// next receive at maxBytes (real bytes of the real socket) or, with a
// non-zero error, fails it with that Winsock number without touching the
// socket. Receives past the script are left alone; closing the handle
// drops its script.
#pragma once
#include <vector>

#include "platform/socket.h"

namespace platform {

struct RecvStep {
  int maxBytes;
  int error;
};

void ScriptRecv(SocketHandle handle, std::vector<RecvStep> steps);
void ClearRecvScript(SocketHandle handle);

// Used by RecvSocket: true when a step applied; size or error set from it.
bool TakeRecvStep(SocketHandle handle, int* size, int* error);

}  // namespace platform
