// A socket that runs the operations given to it one after another,
// asynchronously, keeps one repeating operation running beside them (a
// receiver that restarts after every message, without a silence limit),
// and closes itself and tells its owner when any of them fails. End its
// use with Dispose: queued and running operations, and the completion the
// socket gives them, hold references to the socket.
#pragma once
#include <deque>

#include "kit/async_socket.h"
#include "kit/socket_op.h"

namespace QAVAPI {

class QueueSocket : public AsyncSocket {
 public:
  explicit QueueSocket(int type);
  ~QueueSocket() override;

  // Kills the repeat, running and queued operations (each ends with
  // 100002 through its own completion) and closes the handle. It never
  // calls the close completion.
  void Close() override;
  SmartPtr<AsyncSocket> CreateSame() override;
  // Close, then drop every completion the socket holds.
  virtual void Dispose();

  // timeoutMs -1: no limit.
  void QueueOp(SocketOp* op, int timeoutMs);
  // Queues op only while owner still runs; false when owner has ended. The
  // check and the queueing are one step under the socket's lock, so an
  // owner cancelled under that lock (a close before a newer connect) never
  // leaves a step of its own queued for whoever uses the socket next.
  bool QueueOpFor(AsyncOp* owner, SocketOp* op, int timeoutMs);
  // Replaces (without killing) an earlier repeat operation and starts op.
  void SetRepeatOp(SocketOp* op);
  void SetDefaultCompletion(Completion* completion);
  void SetRepeatCompletion(Completion* completion);
  // Gets a CloseOp carrying the failing status whenever a failure closes
  // the socket.
  void SetCloseCompletion(Completion* completion);

  // For tests and owners: what runs now.
  SmartPtr<SocketOp> GetRunningOp();
  SmartPtr<SocketOp> GetRepeatOp();
  size_t QueuedCount();

 private:
  static void OnOpDoneThunk(SmartPtr<AsyncOp> op, SmartPtr<RefCount> socket);
  void OnOpDone(AsyncOp* op);
  void StartNext();
  void StartRepeatOp();
  SmartPtr<Completion> MakeOpCompletion();

  SmartPtr<Completion> defaultCompletion_;
  SmartPtr<Completion> repeatCompletion_;
  SmartPtr<Completion> closeCompletion_;
  SmartPtr<SocketOp> repeatOp_;
  SmartPtr<SocketOp> runningOp_;
  std::deque<SmartPtr<SocketOp>> queue_;
};

}  // namespace QAVAPI
