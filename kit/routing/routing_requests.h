// The routing requests answered by the generic status reply (66): ban,
// mute, become moderator, leave group, send chat and set client flags.
// Their starters are on RoutingConnection. Fields are set before the
// operation runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kit/routing/routing_op.h"

namespace QAVAPI {

// Takes the first status reply that reaches it; its status is final.
class RoutingStatusRequestOp : public RoutingOp {
 public:
  using RoutingOp::RoutingOp;
  KitStatus ParseReply(uint8_t code, ReadBuffer& reader) override;
};

// Ban or mute: the target is a client id (form 1) or, in the second form
// that no starter sends, a 32-bit identifier (form 2).
class RoutingSanctionOp : public RoutingStatusRequestOp {
 public:
  static constexpr uint8_t kTargetClient = 1;
  static constexpr uint8_t kTargetIdentifier = 2;

  int16_t groupId = -1;  // -1: the whole server
  bool on = true;
  int32_t seconds = 0;  // 0: no limit
  std::u16string reason;
  uint8_t targetForm = kTargetIdentifier;
  int16_t clientId = 0;
  uint32_t targetIdentifier = 0;

 protected:
  RoutingSanctionOp(RoutingConnection* connection, uint8_t code) : RoutingStatusRequestOp(connection), code_(code) {}
  void SendRequest() override;

 private:
  uint8_t code_;
};

class RoutingBanClientOp : public RoutingSanctionOp {
 public:
  explicit RoutingBanClientOp(RoutingConnection* connection);
  RoutingOpType GetType() const override { return kRoutingBanClient; }
};

class RoutingMuteClientOp : public RoutingSanctionOp {
 public:
  explicit RoutingMuteClientOp(RoutingConnection* connection);
  RoutingOpType GetType() const override { return kRoutingMuteClient; }
};

class RoutingBecomeModeratorOp : public RoutingStatusRequestOp {
 public:
  using RoutingStatusRequestOp::RoutingStatusRequestOp;
  RoutingOpType GetType() const override { return kRoutingBecomeModerator; }

  bool on = true;

 protected:
  void SendRequest() override;
};

// Ended before its reply came, it leaves a stand-in that takes it: a leave
// moves the player, which a grant of an older request must not pass.
class RoutingLeaveGroupOp : public RoutingStatusRequestOp {
 public:
  using RoutingStatusRequestOp::RoutingStatusRequestOp;
  RoutingOpType GetType() const override { return kRoutingLeaveGroup; }
  SmartPtr<RoutingOp> NewStandIn() const override;
  bool LeavesRoom(int16_t room) const override { return room == groupId; }

  int16_t groupId = 0;

 protected:
  void SendRequest() override;
};

// Pending only when chatFlags ask for a reply (kChatWantsReply); otherwise
// it is sent and never completes.
class RoutingSendChatOp : public RoutingStatusRequestOp {
 public:
  using RoutingStatusRequestOp::RoutingStatusRequestOp;
  RoutingOpType GetType() const override { return kRoutingSendChat; }

  int16_t chatFlags = 0;
  std::u16string text;
  std::vector<int16_t> recipients;  // group ids or client ids

 protected:
  void SendRequest() override;
};

class RoutingSetClientFlagsOp : public RoutingStatusRequestOp {
 public:
  using RoutingStatusRequestOp::RoutingStatusRequestOp;
  RoutingOpType GetType() const override { return kRoutingSetClientFlags; }

  uint16_t clientFlagsMask = 0;
  uint32_t clientFlags = 0;
  uint32_t ownFlagsMask = 0;
  uint32_t ownFlags = 0;

 protected:
  void SendRequest() override;
};

}  // namespace QAVAPI
