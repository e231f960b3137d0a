// The list replies: clients (23), members (29) and groups (25). Records
// come from the connection's New*Info; a later entry with the same id
// replaces an earlier one. Each returns the reply's status (0 with the
// entries read) and throws ReadBufferException on a malformed reply.
#pragma once
#include <cstdint>

#include "kit/read_buffer.h"
#include "kit/routing/routing_records.h"
#include "kit/status.h"

namespace QAVAPI {

class RoutingConnection;

struct RoutingMemberList {
  static constexpr uint8_t kNames = 1;
  static constexpr uint8_t kClientFlags = 2;
  int16_t groupId = 0;
  uint8_t parts = 0;
  int16_t unreadValue = 0;
  RoutingMemberMap members;
};

KitStatus ParseClientList(RoutingConnection* connection, ReadBuffer& reader, RoutingClientMap& clients);
KitStatus ParseMemberList(RoutingConnection* connection, ReadBuffer& reader, RoutingMemberList& list);
// fieldMask gets the reply's mask.
KitStatus ParseGroupList(RoutingConnection* connection, ReadBuffer& reader, int16_t& fieldMask,
                         RoutingGroupMap& groups);

}  // namespace QAVAPI
