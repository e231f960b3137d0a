// Connects the socket to a target address.
#pragma once
#include "kit/socket_op.h"

namespace QAVAPI {

class ConnectOp : public SocketOp {
 public:
  ConnectOp(AsyncSocket* socket, const SocketAddress& target);
  const SocketAddress& GetTarget() const { return target_; }

 protected:
  KitStatus Start() override;
  KitStatus Continue() override;

 private:
  SocketAddress target_;
};

}  // namespace QAVAPI
