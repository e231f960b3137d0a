// The polling socket thread the libraries use: every pass continues every
// registered operation, then waits up to 20 ms for one of their sockets to
// become ready for what it waits for, or for a registration to wake it;
// with nothing registered it sleeps until a registration or a stop (without
// a wake-up socket it waits 20 ms at most every pass). Fits a handful of
// connections.
#pragma once
#include <map>

#include "kit/socket_thread.h"
#include "kit/wake_up_socket.h"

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
  void Signal() override { wakeUp_.Signal(); }
  uint32_t PassWait() const override { return platform::kInfinite; }

 private:
  std::map<SocketOp*, SmartPtr<SocketOp>> ops_;
  WakeUpSocket wakeUp_;
  // Under the lock: a wait on sockets that a registration must end is
  // under way or about to begin.
  bool waiting_ = false;
};

}  // namespace QAVAPI
