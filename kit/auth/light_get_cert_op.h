// A stand-in for a running certificate refresh: it does nothing itself and
// stays pending until the login identity finishes it with the refresh's
// status and result, or until its own time-out.
#pragma once
#include "kit/async_op.h"
#include "kit/auth/auth_peer_data.h"

namespace QAVAPI {

class LightGetCertOp : public AsyncOp {
 public:
  // Null until the refresh ends; null too when it failed.
  SmartPtr<AuthPeerData> GetPeerData() {
    ScopedLock guard(Lock());
    return peerData_;
  }
  // Finishes the op with the refresh's outcome unless it already ended
  // (its own time-out): a finished op must not be finished again.
  bool Conclude(SmartPtr<AuthPeerData> peerData, KitStatus status) {
    ScopedLock guard(Lock());
    if (GetStatus() != QS_Pending || IsCompletionPending()) return false;
    peerData_ = peerData;
    Finish(status);
    return true;
  }

 private:
  SmartPtr<AuthPeerData> peerData_;
};

}  // namespace QAVAPI
