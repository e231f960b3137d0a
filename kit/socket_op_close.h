// Closes its socket through the socket's own close. A queue socket also
// hands one, finished with the failing status, to its close completion.
#pragma once
#include "kit/socket_op.h"

namespace QAVAPI {

class CloseOp : public SocketOp {
 public:
  explicit CloseOp(AsyncSocket* socket) : SocketOp(socket) {}

 protected:
  KitStatus Continue() override {
    Socket()->Close();
    return QS_Success;
  }
};

}  // namespace QAVAPI
