#include "kit/routing/routing_connection.h"

#include <algorithm>

#include "kit/routing/routing_wire.h"
#include "kit/socket_op_send.h"

namespace QAVAPI {
namespace {

// The shortest list that a new entry sweeps.
constexpr size_t kLeastSweep = 16;

// Not ended: a request under way, or a stand-in.
bool NotEnded(const RoutingOp& op) {
  const KitStatus state = op.GetStatus();
  return state == QS_Pending || state == QS_None;
}

// Whether a message is a successful reply of op's room (which it would
// take); a message too short to tell is not.
bool ReplyOfItsRoom(const RoutingOp& op, uint8_t code, const ReadBuffer& payload) {
  try {
    return op.NamesItsRoom(code, payload);
  } catch (const ReadBufferException&) {
    return false;
  }
}

// Offers a message to op, which reads the payload from its start.
KitStatus Offer(RoutingOp& op, uint8_t code, const ReadBuffer& payload) {
  ReadBuffer reader = payload;
  try {
    return op.ParseReply(code, reader);
  } catch (const ReadBufferException&) {
    return QS_RoutingOp_ReplyUnpackFailure;
  }
}

// The codes of the replies that name their room.
bool NamesARoom(uint8_t code) {
  return code == RoutingCode::kJoinGroupReply || code == RoutingCode::kCreateGroupReply ||
         code == RoutingCode::kMemberListReply;
}

// The room such a reply names: its id follows the status. A reply too
// short for it names none (-1 is no room's).
int16_t RoomOf(const ReadBuffer& payload) {
  ReadBuffer reader = payload;
  try {
    ReadRoutingShort(reader);
    return ReadRoutingShort(reader);
  } catch (const ReadBufferException&) {
    return -1;
  }
}

}  // namespace

RoutingConnection::RoutingConnection() { SetLengthFieldSize(kRoutingLengthFieldSize); }

RoutingConnection::~RoutingConnection() = default;

SmartPtr<RoutingClientInfo> RoutingConnection::NewClientInfo() { return new RoutingClientInfo(); }

SmartPtr<RoutingMemberInfo> RoutingConnection::NewMemberInfo() { return new RoutingMemberInfo(); }

SmartPtr<RoutingGroupInfo> RoutingConnection::NewGroupInfo() { return new RoutingGroupInfo(); }

void RoutingConnection::OnOpCompleted(RoutingOp* op, KitStatus status) {
  (void)op;
  (void)status;
}

void RoutingConnection::OnLateGrant(RoutingOp* op) {
  SmartPtr<Completion> completion;
  {
    ScopedLock guard(Lock());
    completion = lateGrantCompletion_;
  }
  if (completion) completion->Complete(op);
}

void RoutingConnection::SetLateGrantCompletion(Completion* completion) {
  ScopedLock guard(Lock());
  lateGrantCompletion_ = completion;
}

void RoutingConnection::SetDefaultCompletion(RoutingOpType type, Completion* completion) {
  if (type < 0 || type >= kRoutingOpTypeCount) return;
  ScopedLock guard(Lock());
  defaultCompletions_[type] = completion;
}

void RoutingConnection::ResolveCompletion(RoutingOp* op) {
  if (op->GetCompletion()) return;
  int type = op->GetType();
  if (type < 0 || type >= kRoutingOpTypeCount) return;
  SmartPtr<Completion> completion;
  {
    ScopedLock guard(Lock());
    completion = defaultCompletions_[type];
  }
  // The operation's own lock comes before the connection's: set it outside.
  if (completion) op->SetCompletion(completion);
}

void RoutingConnection::AddPendingOp(RoutingOp* op) {
  ResolveCompletion(op);
  ScopedLock guard(Lock());
  Enter(op);
}

bool RoutingConnection::SendRequest(RoutingOp* op, ByteBuffer* message, bool awaitsReply) {
  if (awaitsReply) ResolveCompletion(op);
  ScopedLock guard(Lock());
  if (!IsOpen() && !IsConnecting()) return false;
  if (awaitsReply) Enter(op);
  QueueAfterAuth(new SendMsgOp(this, message), -1);
  return true;
}

bool RoutingConnection::SettleEndedEntry(SmartPtr<RoutingOp>& entry, bool olderStandInWaits) {
  if (!NotEnded(*entry)) {
    // Ended from outside (its time limit, a kill): the replies it still
    // gets go to its stand-in, or on to the next operation.
    SmartPtr<RoutingOp> standIn = entry->NewStandIn();
    if (!standIn) return false;
    entry = std::move(standIn);
  }
  // A stand-in outlives its time while an older one waits: the look-ahead
  // past an older stand-in must still see every request sent after it.
  return !entry->IsStandIn() || olderStandInWaits || !entry->StandInOver();
}

void RoutingConnection::Enter(RoutingOp* op) {
  // Once the list has doubled since it was last swept, what no longer
  // waits goes, in one pass, at a constant cost per entry: it never holds
  // more than about twice the requests under way and the stand-ins from
  // the oldest one within its time on (one past its time stays only while
  // an older one waits, whose time is bounded).
  if (pending_.size() >= sweepAt_) {
    bool standInWaits = false;
    auto kept = pending_.begin();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (!SettleEntry(*it, standInWaits)) continue;
      standInWaits = standInWaits || (*it)->IsStandIn();
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
    pending_.erase(kept, pending_.end());
    sweepAt_ = std::max(2 * pending_.size(), kLeastSweep);
  }
  pending_.push_back(op);
}

RoutingConnection::Entry RoutingConnection::SettleUpToTakerPast(Entry standIn, uint8_t code,
                                                                const ReadBuffer& payload, int16_t room) {
  // The grant may be the stand-in's own. Then only a leave of the room
  // sent after it takes the player out (a join leaves no room, a create
  // leaves through a leave of its own, and a removal is pushed), and the
  // grant would no longer hold by the time a later request is told it.
  for (auto it = std::next(standIn); it != pending_.end(); ++it) {
    if (!SettleEntry(*it, true)) continue;
    const RoutingOp& op = **it;
    if (op.LeavesRoom(room)) break;
    if (!op.IsStandIn() && ReplyOfItsRoom(op, code, payload)) return it;
  }
  return standIn;
}

RoutingConnection::Entry RoutingConnection::PassGrant(Entry standIn, Entry taker) {
  // The stand-in now waits for the taker's own reply, which comes after
  // those of the entries between them: it moves to the taker's place.
  (*standIn)->PassedGrantTo(*taker);
  std::rotate(standIn, std::next(standIn), std::next(taker));
  return std::prev(taker);
}

size_t RoutingConnection::PendingCount() {
  ScopedLock guard(Lock());
  return static_cast<size_t>(std::count_if(pending_.begin(), pending_.end(), [](const SmartPtr<RoutingOp>& op) {
    return NotEnded(*op) && !op->IsStandIn();
  }));
}

void RoutingConnection::MessageReceived(SmartPtr<ByteBuffer> message) {
  if (!message || message->length() < 3) return;
  const unsigned char* bytes = message->data();
  if (bytes[0] != kRoutingHeaderForm || bytes[1] != kRoutingService) return;
  const uint8_t code = bytes[2];
  SmartPtr<RoutingOp> pushed = CreatePushedOp(code);

  SmartPtr<RoutingOp> taker;
  SmartPtr<RoutingOp> lateGrant;
  KitStatus status = QS_RoutingOp_DontWantReply;
  {
    ScopedLock guard(Lock());
    if (pushed) pending_.push_front(pushed);
    const ReadBuffer payload(bytes + 3, message->length() - 3);
    const bool roomReply = !pushed && NamesARoom(code);
    bool standInWaits = false;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (!SettleEntry(*it, standInWaits)) {
        it = pending_.erase(it);
        continue;
      }
      // Replies come in the order of the requests: the first that takes
      // this one is its own, but for a grant a later request of its room
      // may take past stand-ins (SettleUpToTakerPast).
      auto offered = it;
      const bool standIn = (*it)->IsStandIn();
      if (roomReply && standIn && ReplyOfItsRoom(**it, code, payload)) {
        offered = SettleUpToTakerPast(it, code, payload, RoomOf(payload));
        if (offered != it) offered = PassGrant(it, offered);
      }
      status = Offer(**offered, code, payload);
      if (status == QS_RoutingOp_NeedMoreReplies) {
        (*offered)->NoteActivity();
        return;
      }
      if (status == QS_RoutingOp_DontWantReply) {
        standInWaits = standInWaits || standIn;
        ++it;
        continue;
      }
      taker = std::move(*offered);
      pending_.erase(offered);
      // A stand-in that passed a grant on and now takes one took the
      // grant of the request it passed to, which was told the other.
      const SmartPtr<RoutingOp>& heir = taker->heir_;
      if (taker->IsStandIn() && status == QS_Success && heir && heir->GetStatus() == QS_Success &&
          heir->TakeLateGrant(*taker)) {
        lateGrant = heir;
      }
      break;
    }
  }
  if (lateGrant) OnLateGrant(lateGrant);
  // A stand-in's reply reaches nobody.
  if (!taker || taker->IsStandIn()) return;
  // A reply cut short reaches no bookkeeping; the operation still ends.
  if (status != QS_RoutingOp_ReplyUnpackFailure) OnOpCompleted(taker, status);
  if (taker->FinishInPlace(status)) taker->DeliverCompletion();
}

void RoutingConnection::Close() {
  std::deque<SmartPtr<RoutingOp>> pending;
  {
    // Closed before the list is taken, in one step: a request that comes
    // later finds the connection closed instead of a list nobody empties.
    ScopedLock guard(Lock());
    ServerConnection::Close();
    pending.swap(pending_);
  }
  for (SmartPtr<RoutingOp>& op : pending) {
    if (!op->IsStandIn()) op->Kill();
  }
}

void RoutingConnection::Dispose() {
  {
    ScopedLock guard(Lock());
    for (SmartPtr<Completion>& completion : defaultCompletions_) completion = nullptr;
    lateGrantCompletion_ = nullptr;
  }
  ServerConnection::Dispose();
}

}  // namespace QAVAPI
