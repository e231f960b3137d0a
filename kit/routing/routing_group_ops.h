// The group (room) requests that the caller fills and runs itself:
// create, join and the group list.
#pragma once
#include <cstdint>
#include <string>

#include "kit/routing/routing_op.h"
#include "kit/routing/routing_records.h"

namespace QAVAPI {

// Reply 12 of its name (a failure names none), then with join one 41 of
// the created group; a 41 before the 12, one that names another group, or
// a further 12, is not its own. Ended before its replies came, it leaves
// a stand-in that takes them.
class RoutingCreateGroupOp : public RoutingOp {
 public:
  explicit RoutingCreateGroupOp(RoutingConnection* connection);
  RoutingOpType GetType() const override { return kRoutingCreateGroup; }
  KitStatus ParseReply(uint8_t code, ReadBuffer& reader) override;
  SmartPtr<RoutingOp> NewStandIn() const override;
  bool TakeLateGrant(const RoutingOp& standIn) override;

  // Reply 12 gives the server's; so may a late grant, under the
  // connection's lock (TakeLateGrant).
  int16_t groupId = 0;
  std::u16string name;  // a reply 12 of another name is not its own
  std::u16string password;
  int16_t maxPlayers = 0;
  uint8_t join = 0;
  uint32_t groupFlags = 0;
  uint32_t groupValue = 0;

 protected:
  void SendRequest() override;

 private:
  bool IsOwnRoomReply(uint8_t code, ReadBuffer reply, KitStatus& status) const override;

  bool created_ = false;  // its reply 12 with status 0 was taken
};

// Reply 41 of its own group (others are left to the next operation); -2541
// keeps it waiting for a further 41; with kJoinWantsMembers a member list
// (29) follows, taken only after its successful 41 and only when it names
// no other group, and no further 41 is its own. Ended before its replies
// came, it leaves a stand-in that takes them.
class RoutingJoinGroupOp : public RoutingOp {
 public:
  explicit RoutingJoinGroupOp(RoutingConnection* connection);
  RoutingOpType GetType() const override { return kRoutingJoinGroup; }
  KitStatus ParseReply(uint8_t code, ReadBuffer& reader) override;
  SmartPtr<RoutingOp> NewStandIn() const override;

  int16_t groupId = 0;
  std::u16string password;
  std::u16string secondText;
  uint8_t options = 0;
  uint8_t secondByte = 0;
  std::u16string groupName;  // from reply 41
  RoutingMemberMap members;  // from reply 29

 protected:
  void SendRequest() override;

 private:
  bool IsOwnRoomReply(uint8_t code, ReadBuffer reply, KitStatus& status) const override;

  bool joined_ = false;  // its reply 41 with status 0 was taken
};

class RoutingGetGroupListOp : public RoutingOp {
 public:
  RoutingGetGroupListOp(RoutingConnection* connection, int16_t fieldMask);
  RoutingOpType GetType() const override { return kRoutingGetGroupList; }
  KitStatus ParseReply(uint8_t code, ReadBuffer& reader) override;

  int16_t fieldMask;  // reply 25 gives the reply's
  RoutingGroupMap groups;

 protected:
  void SendRequest() override;
};

}  // namespace QAVAPI
