// The chat server's picture as the client keeps it: clients, members of
// groups and groups. Plain shared records without a lock of their own;
// the connection's lock guards them.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "kit/ref_count.h"

namespace QAVAPI {

class RoutingClientInfo : public RefCount {
 public:
  std::u16string name;
  uint16_t clientId = 0;
  uint32_t clientFlags = 0;
};

class SmartRoutingClientInfo : public RoutingClientInfo {
 public:
  // Known groups that have this client as a member.
  int16_t groupCount = 0;
  // The name is on this user's ignore list.
  bool ignored = false;
};

class RoutingMemberInfo : public RefCount {
 public:
  uint16_t clientId = 0;
  uint8_t memberFlags = 0;
  // With a SmartRoutingConnection: the connection's record of this client.
  SmartPtr<RoutingClientInfo> client;
};

using RoutingMemberMap = std::map<uint16_t, SmartPtr<RoutingMemberInfo>>;
using RoutingClientMap = std::map<uint16_t, SmartPtr<RoutingClientInfo>>;

class RoutingGroupInfo : public RefCount {
 public:
  std::u16string name;
  int16_t groupId = 0;
  int16_t captainId = 0;
  int16_t maxPlayers = 0;
  uint32_t groupFlags = 0;
  uint32_t groupValue = 0;
  int16_t observerCount = 0;
  // As announced by the server; members.size() is what is known.
  int16_t memberCount = 0;
  RoutingMemberMap members;
};

using RoutingGroupMap = std::map<uint16_t, SmartPtr<RoutingGroupInfo>>;

}  // namespace QAVAPI
