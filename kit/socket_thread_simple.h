// The polling socket thread the libraries use: every pass continues every
// registered operation, then waits up to 20 ms. Fits a handful of
// connections and needs no wake-up.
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
  uint32_t PassWait() const override { return 20; }

 private:
  std::map<SocketOp*, SmartPtr<SocketOp>> ops_;
};

}  // namespace QAVAPI
