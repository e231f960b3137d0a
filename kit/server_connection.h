// A lasting, authenticated connection to one server of the service: it
// connects and runs the peer authentication, then receives messages without
// end and hands each to MessageReceived, and sends a small keep-alive
// message at a fixed interval. End its use with Dispose.
#pragma once
#include <cstdint>
#include <deque>
#include <map>

#include "kit/blocking_socket.h"
#include "kit/server_op.h"
#include "kit/server_op_auth.h"

namespace QAVAPI {

class ServerConnection : public BlockingSocket {
 public:
  static constexpr uint32_t kDefaultKeepAliveMs = 300000;

  ServerConnection();
  ~ServerConnection() override;

  void SetAuthContext(ServerAuthContext* context, int authType);
  // Gets the finished peer authentication of every connect, exactly once: 0 connected, 100002 when
  // a close or a newer connect cancelled it, else the failure.
  void SetConnectCompletion(Completion* completion);
  // Closes, then connects and authenticates within timeoutMs (-1: none).
  void AuthConnect(const SocketAddress& address, int timeoutMs);
  // The same on the calling thread: returns once the connect has ended,
  // with its status (the connect completion hears of it first).
  KitStatus AuthConnectBlocking(const SocketAddress& address, int timeoutMs);
  void Close() override;
  void Dispose() override;
  // Queues op on the socket, but behind the authentication under way: none
  // of the connection's own messages may go out between the handshake's
  // steps or before the session encryption is on. A failed or cancelled
  // authentication kills the ops held back (100002).
  void QueueAfterAuth(SocketOp* op, int timeoutMs);
  // The whole length that a message of length bytes, prefix included, goes
  // out with once the authentication's encryption has sealed it; known
  // before the handshake ends.
  uint64_t SentLength(uint32_t length);
  // Every message received after a successful authentication: the body,
  // prefix removed and decrypted. Runs on the pump thread.
  virtual void MessageReceived(SmartPtr<ByteBuffer> message) { (void)message; }

  // 0 switches the keep-alive off; the next start uses the new interval.
  void SetKeepAliveInterval(uint32_t ms);
  bool IsConnecting();
  bool KeepAliveRunning();

 private:
  class KeepAliveOp;
  class NoAuthContextOp;

  // Closes, then makes a new authentication the current one, not started.
  SmartPtr<ServerOp> NewAuthentication(const SocketAddress& address);

  static void OnAuthDoneThunk(SmartPtr<AsyncOp> op, SmartPtr<RefCount> connection);
  static void OnMessageThunk(SmartPtr<AsyncOp> op, SmartPtr<RefCount> connection);
  static void OnKeepAliveThunk(SmartPtr<AsyncOp> op, SmartPtr<RefCount> connection);
  void OnAuthDone(AsyncOp* op);
  void OnMessage(AsyncOp* op);
  void StartKeepAlive();
  void StopKeepAlive();
  void OnKeepAliveTimer(AsyncOp* op);
  void SendKeepAlive();
  // Queues (send) or kills the ops held back behind the authentication.
  void ReleaseHeld(bool send);

  SmartPtr<ServerAuthContext> authContext_;
  int authType_ = 0;
  SmartPtr<ServerOp> authentication_;
  SmartPtr<Completion> connectCompletion_;
  SmartPtr<KeepAliveOp> keepAlive_;
  uint32_t keepAliveMs_ = kDefaultKeepAliveMs;
  // Connects cancelled by a close or a newer connect, each with the
  // completion that must hear of it. The cancel may meet a delivery already
  // under way, so the delivery itself passes it on, and takes the entry.
  std::map<AsyncOp*, std::pair<SmartPtr<AsyncOp>, SmartPtr<Completion>>> cancelled_;
  std::deque<std::pair<SmartPtr<SocketOp>, int>> held_;
};

}  // namespace QAVAPI
