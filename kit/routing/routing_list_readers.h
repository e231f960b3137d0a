// Readers of the client-list (23) and member-list (29) replies, which come
// with a registration or a join. Their own requests are never sent. Every
// count read from the wire is bounded by the bytes left in the message.
#pragma once
#include <cstdint>

#include "kit/routing/routing_op.h"
#include "kit/routing/routing_records.h"

namespace QAVAPI {

class RoutingGetClientListOp : public RoutingOp {
 public:
  using RoutingOp::RoutingOp;
  RoutingOpType GetType() const override { return kRoutingGetClientList; }
  KitStatus ParseReply(uint8_t code, ReadBuffer& reader) override;

  RoutingClientMap clients;
};

class RoutingGetMembersOfGroupOp : public RoutingOp {
 public:
  using RoutingOp::RoutingOp;
  RoutingOpType GetType() const override { return kRoutingGetMembersOfGroup; }
  KitStatus ParseReply(uint8_t code, ReadBuffer& reader) override;

  int16_t groupId = 0;
  bool namesIncluded = false;
  bool flagsIncluded = false;
  int16_t unreadValue = 0;
  RoutingMemberMap members;
};

}  // namespace QAVAPI
