/*
 * Starts a connect and, while it is pending, waits for write or exception readiness within the
 * time left.
 */
#include "kit/socket_op_connect.h"

namespace QAVAPI {

ConnectOp::ConnectOp(AsyncSocket* socket, const SocketAddress& target) : SocketOp(socket), target_(target) {
  SetWaitFlags(false, true, true);
}

KitStatus ConnectOp::Start() { return Socket()->Connect(target_); }

KitStatus ConnectOp::Continue() { return Socket()->WaitForConnect(TimeLeft()); }

}  // namespace QAVAPI
