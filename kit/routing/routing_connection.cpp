#include "kit/routing/routing_connection.h"

#include <algorithm>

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

bool RoutingConnection::StillWaits(SmartPtr<RoutingOp>& entry) {
  if (!NotEnded(*entry)) {
    // Ended from outside (its time limit, a kill): the replies it still
    // gets go to its stand-in, or on to the next operation.
    entry = entry->NewStandIn();
    if (!entry) return false;
  }
  return !entry->IsStandIn() || !entry->StandInOver();
}

void RoutingConnection::Enter(RoutingOp* op) {
  // Once the list has doubled since it was last swept, what no longer
  // waits goes: it never holds more than about twice the requests under
  // way and the stand-ins within their time, at a constant cost per entry.
  if (pending_.size() >= sweepAt_) {
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (StillWaits(*it)) {
        ++it;
      } else {
        it = pending_.erase(it);
      }
    }
    sweepAt_ = std::max(2 * pending_.size(), kLeastSweep);
  }
  pending_.push_back(op);
}

std::deque<SmartPtr<RoutingOp>>::iterator RoutingConnection::FirstToOffer(uint8_t code, const ReadBuffer& payload) {
  if (code != RoutingCode::kJoinGroupReply && code != RoutingCode::kCreateGroupReply) return pending_.begin();
  // A successful room reply is true for a live request of the room it
  // names, whoever asked first: it goes to that one before any older
  // stand-in. A failure cannot be told apart and goes in order.
  try {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      const RoutingOp& op = **it;
      if (NotEnded(op) && !op.IsStandIn() && op.NamesItsRoom(code, payload)) return it;
    }
  } catch (const ReadBufferException&) {
  }
  return pending_.begin();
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
  KitStatus status = QS_RoutingOp_DontWantReply;
  {
    ScopedLock guard(Lock());
    if (pushed) pending_.push_front(pushed);
    const ReadBuffer payload(bytes + 3, message->length() - 3);
    for (auto it = pushed ? pending_.begin() : FirstToOffer(code, payload); it != pending_.end();) {
      if (!StillWaits(*it)) {
        it = pending_.erase(it);
        continue;
      }
      RoutingOp* op = it->get();
      // Every operation reads the payload from its start.
      ReadBuffer reader = payload;
      try {
        status = op->ParseReply(code, reader);
      } catch (const ReadBufferException&) {
        status = QS_RoutingOp_ReplyUnpackFailure;
      }
      if (status == QS_RoutingOp_NeedMoreReplies) {
        op->NoteActivity();
        return;
      }
      if (status == QS_RoutingOp_DontWantReply) {
        ++it;
        continue;
      }
      taker = std::move(*it);
      pending_.erase(it);
      break;
    }
  }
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
  }
  ServerConnection::Dispose();
}

}  // namespace QAVAPI
