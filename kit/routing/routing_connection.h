// The connection to one chat (routing) server: an authenticated server
// connection with 2-byte framing whose every received message is offered
// to the pending operations in sending order until one takes it. A pushed
// message first becomes an operation of its own at the head of the list.
// An operation that ended before its replies came may leave a stand-in at
// its place, which takes them and completes nothing (RoutingOp::NewStandIn)
// for a bounded time (RoutingOp::StandInOver). A grant that a stand-in
// would take goes instead to a later request of its room unless a leave of
// that room lies between them; should the stand-in then take a grant, that
// one was the later request's (OnLateGrant), and the stand-in waits for it
// at the later request's place, as long as that request would have.
// End its use with Dispose.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "kit/routing/routing_op.h"
#include "kit/routing/routing_records.h"
#include "kit/server_connection.h"

namespace QAVAPI {

class RoutingConnection : public ServerConnection {
 public:
  RoutingConnection();
  ~RoutingConnection() override;

  // Kills every pending operation (100002), then closes the socket.
  void Close() override;
  // Clears the per-type and late-grant completions, then disposes the
  // server connection.
  void Dispose() override;
  // Dispatches one received message (length field removed, decrypted).
  void MessageReceived(SmartPtr<ByteBuffer> message) override;

  // Every record a reply parser makes comes from here.
  virtual SmartPtr<RoutingClientInfo> NewClientInfo();
  virtual SmartPtr<RoutingMemberInfo> NewMemberInfo();
  virtual SmartPtr<RoutingGroupInfo> NewGroupInfo();
  // Runs for every operation that a message finished, with its final
  // status, before the status is set and before its completion. Called
  // without the connection lock held.
  virtual void OnOpCompleted(RoutingOp* op, KitStatus status);
  // Runs when a request that took a grant past a stand-in turns out to
  // have been granted otherwise (RoutingOp::TakeLateGrant): the grant the
  // stand-in took was its own. Passes the request to the late-grant
  // completion; called without the connection lock held.
  virtual void OnLateGrant(RoutingOp* op);

  // The completion of operations of this type that have none of their
  // own, taken when they enter the pending list or, pushed, are made. Null
  // clears the slot. Types outside 0..59 are ignored.
  void SetDefaultCompletion(RoutingOpType type, Completion* completion);
  // The completion of OnLateGrant; null clears it.
  void SetLateGrantCompletion(Completion* completion);
  void AddPendingOp(RoutingOp* op);
  // Enters op in the pending list when it awaits a reply, then sends
  // message behind any authentication under way. False, with nothing entered
  // or sent, when the connection is closed and not connecting.
  bool SendRequest(RoutingOp* op, ByteBuffer* message, bool awaitsReply);
  void ResolveCompletion(RoutingOp* op);
  // A new operation for a pushed-message code, or null for any other code.
  SmartPtr<RoutingOp> CreatePushedOp(uint8_t code);
  // The operations waiting for replies: neither those that have ended nor
  // stand-ins are counted.
  size_t PendingCount();

  // The connection lock: readers of the records hold it for a whole walk.
  CriticalSection& ConnectionLock() { return Lock(); }

  // Starters: each runs a new request with the completion (may be null).
  void BanClient(int16_t groupId, bool on, int32_t seconds, const std::u16string& reason, int16_t clientId,
                 Completion* completion);
  void MuteClient(int16_t groupId, bool on, int32_t seconds, const std::u16string& reason, int16_t clientId,
                  Completion* completion);
  void BecomeModerator(bool on, Completion* completion);
  void LeaveGroup(int16_t groupId, Completion* completion);
  // Without kChatWantsReply in chatFlags the line expects no reply and its
  // completion is never called.
  void SendChat(const std::u16string& text, int16_t chatFlags, const std::vector<int16_t>& recipients,
                Completion* completion);
  void SendChatToOne(const std::u16string& text, int16_t chatFlags, int16_t recipient, Completion* completion);
  void SetClientFlags(uint16_t clientFlagsMask, uint32_t clientFlags, uint32_t ownFlagsMask, uint32_t ownFlags,
                      Completion* completion);

 private:
  using Entry = std::deque<SmartPtr<RoutingOp>>::iterator;

  // Under the lock: replaces a pending entry that ended from outside by
  // its stand-in, then tells whether the entry still waits for replies. A
  // stand-in whose time is over still waits while an older one does. The
  // common case, a request under way, is two reads in the walk.
  bool SettleEntry(SmartPtr<RoutingOp>& entry, bool olderStandInWaits) {
    const KitStatus state = entry->GetStatus();
    return ((state == QS_Pending || state == QS_None) && !entry->IsStandIn()) ||
           SettleEndedEntry(entry, olderStandInWaits);
  }
  // SettleEntry of an entry that has ended or is a stand-in.
  bool SettleEndedEntry(SmartPtr<RoutingOp>& entry, bool olderStandInWaits);
  // Under the lock: enters op, dropping first what no longer waits when
  // the list has grown to sweepAt_.
  void Enter(RoutingOp* op);
  // Under the lock: settles the entries behind standIn up to the one that
  // takes a grant of room that standIn would take: the first live request
  // that would take it, unless a leave of the room comes first; else
  // standIn.
  Entry SettleUpToTakerPast(Entry standIn, uint8_t code, const ReadBuffer& payload, int16_t room);
  // Under the lock: standIn passes a grant to taker, a later entry, and
  // moves right behind it; taker's new place.
  Entry PassGrant(Entry standIn, Entry taker);

  std::deque<SmartPtr<RoutingOp>> pending_;
  size_t sweepAt_ = 0;
  SmartPtr<Completion> defaultCompletions_[kRoutingOpTypeCount];
  SmartPtr<Completion> lateGrantCompletion_;
};

}  // namespace QAVAPI
