// A request to the servers of a ServerContext with failover: the servers
// are tried in the order of the context's list, each on a new connection,
// until one gives a final answer. Subclasses build the requests
// (GetRequest) and judge the replies (CheckResponse) and steer the walk
// with the internal codes 100052 to 100055. The walk runs blocking on the
// caller's thread or asynchronously, step by step, on the pump thread;
// both drivers share every decision.
#pragma once
#include <list>

#include "kit/server_context.h"
#include "kit/server_op.h"

namespace QAVAPI {

class ServerRequestOp : public ServerOp {
 public:
  static constexpr uint32_t kDefaultRequestStepTimeout = 20000;

  explicit ServerRequestOp(ServerContext* context);
  ~ServerRequestOp() override;

  // Builds the next request (SetRequest) and says what to do with it:
  // 100054 send it and receive, 100053 send it and build another; any
  // other status ends the request with it.
  virtual KitStatus GetRequest() { return QS_ServerReq_Recv; }
  // Judges Reply(): 100052 next server, 100053 build and send another
  // request, 100054 receive another reply; any other status is final. May
  // throw ReadBufferException for a reply shorter than its fields.
  virtual KitStatus CheckResponse() { return QS_Success; }
  // Forgets what earlier tries gathered; called before every try.
  virtual void Reset() {}

  SmartPtr<ByteBuffer> GetRequestMsg() const { return request_; }
  SmartPtr<ByteBuffer> Reply() const { return reply_; }
  void SetRequest(ByteBuffer* request) { request_ = request; }
  // For tests and callers that replay a reply through CheckResponse.
  void SetReply(ByteBuffer* reply) { reply_ = reply; }

  const SocketAddress& CurrentServer() const { return currentServer_; }
  ServerContext* GetContext() const { return context_.get(); }

 protected:
  void Execute() override;
  void Cleanup() override;
  bool HandleTrackedOp(AsyncOp* op, int param) override;

  void FinishRequest(KitStatus status);

 private:
  void RunBlocking();
  bool TryNextServer();
  bool StartTry();
  bool Connect();
  bool PeerAuth();
  KitStatus SendPhase();
  KitStatus RecvPhase();
  // The reply's verdict, shared by both drivers: 100055 for a refused
  // stored session, 100052 for a short reply, else CheckResponse's.
  KitStatus JudgeReply();
  bool IsSessionExpired();
  void DropConnection();

  std::list<SocketAddress> servers_;
  std::list<SocketAddress>::iterator nextServer_;
  SmartPtr<RefCount> session_;
  bool sessionAttached_ = false;
  bool expiredRetry_ = false;
  SocketAddress currentServer_;
  SmartPtr<ServerContext> context_;
  SmartPtr<ByteBuffer> request_;
  SmartPtr<ByteBuffer> reply_;
};

}  // namespace QAVAPI
