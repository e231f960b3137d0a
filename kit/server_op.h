// The base of every request to the service's servers and of the peer
// authentication: a connection, a login identity, an authentication type
// and the time-outs of the connect, send and receive steps.
#pragma once
#include <cstdint>

#include "kit/blocking_socket.h"
#include "kit/op_tracker.h"
#include "kit/server_op_auth.h"

namespace QAVAPI {

class ServerOp : public AsyncOpWithTracker {
 public:
  // Step parameters of tracked sub-operations.
  static constexpr int kStepParam = 1;
  static constexpr int kPeerAuthParam = 2;

  static constexpr uint32_t kDefaultStepTimeout = 60000;

  explicit ServerOp(BlockingSocket* connection = nullptr, ServerAuthContext* authContext = nullptr);
  ~ServerOp() override;

  // Set before the op runs.
  void SetTimeouts(uint32_t connectMs, uint32_t sendMs, uint32_t recvMs);
  void CopyTimeouts(const ServerOp& other);
  void SetAuthContext(ServerAuthContext* authContext) { authContext_ = authContext; }
  void SetAuthType(int authType) { authType_ = authType; }
  void SetLengthFieldSize(unsigned char size) { lengthFieldSize_ = size; }
  void SetConnection(BlockingSocket* connection) { connection_ = connection; }

  // The configured time-outs; blocking, never more than the time left.
  uint32_t GetConnectTimeout() const { return StepTimeout(connectTimeout_); }
  uint32_t GetSendTimeout() const { return StepTimeout(sendTimeout_); }
  uint32_t GetRecvTimeout() const { return StepTimeout(recvTimeout_); }

  ServerAuthContext* GetAuthContext() const { return authContext_.get(); }
  int GetAuthType() const { return authType_; }
  unsigned char GetLengthFieldSize() const { return lengthFieldSize_; }
  BlockingSocket* GetConnection() const { return connection_.get(); }

  // Kills the op while it runs, or before its first run (which then does
  // not start): a cancel that meets the op's delivery must not finish it,
  // and so deliver it, a second time.
  void KillIfRunning();

 protected:
  // Tracks op as the exchange step and queues it on the connection, unless
  // this op has ended meanwhile: a cancelled op adds nothing to a
  // connection that may already serve its successor.
  void QueueStep(SocketOp* op, uint32_t timeoutMs);
  // Queues a send of message and a receive after it on the connection,
  // both tracked as the exchange step.
  void QueueSendRecvMsg(ByteBuffer* message);

  SmartPtr<BlockingSocket> connection_;
  SmartPtr<ServerAuthContext> authContext_;
  int authType_ = 0;
  unsigned char lengthFieldSize_ = 4;

 private:
  uint32_t StepTimeout(uint32_t configured) const;

  uint32_t connectTimeout_ = kDefaultStepTimeout;
  uint32_t sendTimeout_ = kDefaultStepTimeout;
  uint32_t recvTimeout_ = kDefaultStepTimeout;
};

// Socket time-outs are ints with -1 for no limit.
inline int SocketTimeout(uint32_t ms) { return ms == kNoTimeout ? -1 : static_cast<int>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms); }

}  // namespace QAVAPI
