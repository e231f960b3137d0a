// One operation of a routing connection: a request that sends one message
// and waits in the connection's pending list for its replies, or a message
// that the server pushed, which reads itself and finishes at once. Runs
// only asynchronously; blocking mode ends with 100009.
#pragma once
#include <atomic>
#include <cstdint>

#include "kit/async_op.h"
#include "kit/read_buffer.h"
#include "kit/routing/routing_protocol.h"
#include "kit/write_buffer.h"

namespace QAVAPI {

class RoutingConnection;

class RoutingOp : public AsyncOp {
 public:
  explicit RoutingOp(RoutingConnection* connection);
  ~RoutingOp() override;

  // Offered each received message (code, reader at the payload) while the
  // operation is pending. 100085 declines and leaves the reader where it
  // was; 100086 takes the message and keeps waiting; anything else takes it
  // and is the final status. Throws ReadBufferException when the message is
  // shorter than its fields.
  virtual KitStatus ParseReply(uint8_t code, ReadBuffer& reader);
  virtual RoutingOpType GetType() const { return kRoutingNoType; }
  // What takes this operation's place in the pending list once it has
  // ended before its replies came (its time limit, a kill): a stand-in, a
  // new operation that takes those replies in the protocol's order and
  // drops them, so that no later request takes one for its own. Null (the
  // default): they go on to the next operation.
  virtual SmartPtr<RoutingOp> NewStandIn() const { return nullptr; }
  bool IsStandIn() const { return standIn_; }
  // Whether a stand-in's time is over: it waits from the end of its
  // operation for as long as the operation's time limit, or the silence
  // limit when that is longer (StandInSpan), so that the pending list
  // stays bounded; later replies go on to the next operation. One that
  // passed a grant on waits anew (PassedGrantTo).
  bool StandInOver() const;
  // Whether a message (its code and payload) is a successful reply that
  // names this request's room and that ParseReply would take: a join's
  // grant or member list, a create's reply of its name or its join of the
  // room it created. Such a reply may pass an older stand-in of the same
  // room (RoutingConnection::SettleUpToTakerPast). Throws
  // ReadBufferException like ParseReply.
  bool NamesItsRoom(uint8_t code, ReadBuffer reply) const;
  // Whether this request takes the player out of room (a leave of it).
  virtual bool LeavesRoom(int16_t room) const {
    (void)room;
    return false;
  }
  // A grant that this request took past an older stand-in was that
  // stand-in's own when the stand-in later takes a grant: that one was
  // this request's. True when it changed what this request was granted (a
  // create's room). Under the connection's lock.
  virtual bool TakeLateGrant(const RoutingOp& standIn) {
    (void)standIn;
    return false;
  }
  RoutingConnection* GetConnection() const;

 protected:
  void Execute() override;
  // Builds and sends the request; the base sends nothing (pushed messages).
  virtual void SendRequest() {}

  // Starts the request message: length field, header, code.
  void BeginRequest(uint8_t code);
  WriteBuffer& Request() { return request_; }
  // Ends the message and queues it on the connection, behind what it
  // already sends and behind the authentication. An operation awaiting a
  // reply enters the pending list first, so a fast reply finds it, and
  // fails with QS_TimedOut once no reply of its own came for SilenceLimit().
  // A message too long for its frame once the session has sealed it ends
  // the operation with 100006, and one awaiting a reply on a closed
  // connection with 100002; neither sends anything.
  void SendRequestBuffer(bool awaitsReply);
  // Marks op, made by NewStandIn, as this operation's stand-in.
  SmartPtr<RoutingOp> AsStandIn(RoutingOp* op) const;
  // Notes when the run ended, which a stand-in counts its wait from.
  void Cleanup() override;
  // The one reading of a room reply that ParseReply and NamesItsRoom
  // share: whether the message is this request's own, with its status.
  // Requests that name no room take none (the default).
  virtual bool IsOwnRoomReply(uint8_t code, ReadBuffer reply, KitStatus& status) const {
    (void)code;
    (void)reply;
    (void)status;
    return false;
  }

 private:
  // The dispatch sets and reads heir_ under its lock.
  friend class RoutingConnection;

  // How long a stand-in of this operation waits.
  uint32_t StandInSpan() const;
  // Notes, on a stand-in, that heir took a grant past it; the stand-in
  // then waits for heir's own reply as long as heir would have.
  void PassedGrantTo(const SmartPtr<RoutingOp>& heir);

  WriteBuffer request_;
  SmartPtr<RoutingConnection> connection_;
  // The tick at which the last run ended, -1 while it runs or once it has
  // succeeded.
  std::atomic<int64_t> endTick_{-1};
  bool standIn_ = false;
  uint32_t standInFrom_ = 0;
  uint32_t standInFor_ = 0;
  // The request that took a grant past this stand-in, if any.
  SmartPtr<RoutingOp> heir_;
};

}  // namespace QAVAPI
