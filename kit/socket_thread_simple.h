// The polling socket thread the libraries use: every pass continues every
// registered operation, then waits up to 20 ms; with nothing registered it
// sleeps until a registration or a stop. Fits a handful of connections.
#pragma once
#include <map>

#include "kit/socket_thread.h"

namespace QAVAPI {

class SocketThreadSimple : public SocketThread {
 public:
  SocketThreadSimple() = default;
  // Kills what is still registered.
  ~SocketThreadSimple() override;

  void AddOp(SocketOp* op) override;
  void RemoveOp(SocketOp* op) override;
  void Pump(uint32_t ms) override;

 protected:
  uint32_t PassWait() const override { return platform::kInfinite; }

 private:
  std::map<SocketOp*, SmartPtr<SocketOp>> ops_;
};

}  // namespace QAVAPI
