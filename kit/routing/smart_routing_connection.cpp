/*
 * Keeps the client, group and member records of the chat server in step with completed operations
 * and pushed messages, working under the connection's lock. OnOpCompleted clears the last-touched
 * pointers, updates the records according to the operation's type, and then lets
 * UpdateGrantedGroups adjust the groups this client may chat in before the records list it there.
 * Group lists and join replies are merged into the stored maps by walking both sorted maps
 * together. Each member points to its client record, whose groupCount decides when a lone client
 * is forgotten. Messages from ignored names lose their completion.
 */
#include "kit/routing/smart_routing_connection.h"

#include "kit/routing/routing_group_ops.h"
#include "kit/routing/routing_pushed_ops.h"
#include "kit/routing/routing_register_op.h"
#include "kit/routing/routing_requests.h"

namespace QAVAPI {
namespace {

// Own flags bit: forget a client who is in no known group any more.
constexpr uint32_t kOwnForgetsLoneClients = 2;

SmartRoutingClientInfo* AsSmart(RoutingClientInfo* client) {
  // Every client record of this connection comes from its NewClientInfo.
  return static_cast<SmartRoutingClientInfo*>(client);
}

// Returns an empty pointer for a missing key, so callers test the result rather than an iterator.
template <typename Map>
typename Map::mapped_type Find(const Map& map, uint16_t key) {
  auto it = map.find(key);
  return it == map.end() ? typename Map::mapped_type() : it->second;
}

}  // namespace

// Maps each command word to a number, and aliases share one. For example, W and MSG are both 2.
SmartRoutingConnection::SmartRoutingConnection() {
  AddCommand(u"W", 2);
  AddCommand(u"MSG", 2);
  AddCommand(u"ME", 3);
  AddCommand(u"EMOTE", 3);
  AddCommand(u"I", 4);
  AddCommand(u"IGNORE", 4);
  AddCommand(u"AWAY", 5);
  AddCommand(u"AFK", 5);
  AddCommand(u"MOD", 6);
  AddCommand(u"SMUTE", 7);
  AddCommand(u"SBAN", 8);
  AddCommand(u"MUTE", 9);
  AddCommand(u"BAN", 10);
  AddCommand(u"UNMUTE", 11);
  AddCommand(u"SUNMUTE", 12);
}

SmartRoutingConnection::~SmartRoutingConnection() = default;

SmartPtr<RoutingClientInfo> SmartRoutingConnection::NewClientInfo() { return new SmartRoutingClientInfo(); }

// The own id, own record and grants are cleared under the lock before the base Close runs. The
// group and client maps are left as they are.
void SmartRoutingConnection::Close() {
  {
    ScopedLock guard(Lock());
    ownId_ = 0;
    own_ = nullptr;
    grantedGroups_.clear();
  }
  RoutingConnection::Close();
}

SmartPtr<SmartRoutingClientInfo> SmartRoutingConnection::GetClient(uint16_t clientId) {
  ScopedLock guard(Lock());
  // The client touched by the latest completion answers without a map search.
  if (lastClient_ && lastClient_->clientId == clientId) return lastClient_;
  return Find(clients_, clientId);
}

SmartPtr<RoutingGroupInfo> SmartRoutingConnection::GetGroup(int16_t groupId) {
  ScopedLock guard(Lock());
  if (lastGroup_ && lastGroup_->groupId == groupId) return lastGroup_;
  // A negative id is cast to the same key used in storage, so -1 looks up 65535.
  return Find(groups_, static_cast<uint16_t>(groupId));
}

SmartPtr<SmartRoutingClientInfo> SmartRoutingConnection::GetOwnRecord() {
  ScopedLock guard(Lock());
  return own_;
}

uint16_t SmartRoutingConnection::GetOwnId() {
  ScopedLock guard(Lock());
  return ownId_;
}

uint32_t SmartRoutingConnection::GetOwnFlags() {
  ScopedLock guard(Lock());
  return ownFlags_;
}

int16_t SmartRoutingConnection::GetDefaultGroup() {
  ScopedLock guard(Lock());
  return defaultGroup_;
}

bool SmartRoutingConnection::IsRegistered() {
  ScopedLock guard(Lock());
  return own_ != nullptr;
}

// Takes no lock; its callers here already hold it. It returns true only when the group is known
// and lists ownId_ among its members.
bool SmartRoutingConnection::ListsOwn(int16_t groupId) const {
  auto group = groups_.find(static_cast<uint16_t>(groupId));
  return group != groups_.end() && group->second->members.count(ownId_) != 0;
}

// An unregistered client may chat nowhere. Otherwise either a listed membership or a pending grant
// is enough.
bool SmartRoutingConnection::MayChatIn(int16_t groupId) {
  ScopedLock guard(Lock());
  if (!own_) return false;
  return ListsOwn(groupId) || grantedGroups_.count(static_cast<uint16_t>(groupId)) != 0;
}

void SmartRoutingConnection::Grant(int16_t groupId) {
  // Once the records list this client there, they answer.
  if (ListsOwn(groupId)) {
    grantedGroups_.erase(static_cast<uint16_t>(groupId));
  } else {
    grantedGroups_.insert(static_cast<uint16_t>(groupId));
  }
}

// Called after the record updates in OnOpCompleted, so ListsOwn sees the records as this
// completion left them.
void SmartRoutingConnection::UpdateGrantedGroups(RoutingOp* op, KitStatus status) {
  switch (op->GetType()) {
    case kRoutingCreateGroup: {
      auto* create = static_cast<RoutingCreateGroupOp*>(op);
      // Only a successful create that also joined grants the group.
      if (status == QS_Success && create->join) Grant(create->groupId);
      break;
    }
    case kRoutingJoinGroup:
      if (status == QS_Success) Grant(static_cast<RoutingJoinGroupOp*>(op)->groupId);
      break;
    case kRoutingLeaveGroup:
      // A leave drops the grant whatever its status.
      grantedGroups_.erase(static_cast<uint16_t>(static_cast<RoutingLeaveGroupOp*>(op)->groupId));
      break;
    case kRoutingClientJoinedGroup: {
      // Listed there now: the records answer.
      auto* msg = static_cast<RoutingClientJoinedGroupOp*>(op);
      // For example, when this client's own join to group 5 arrives and group 5 is known, the
      // members map now lists it, so the grant for 5 goes.
      if (static_cast<uint16_t>(msg->clientId) == ownId_ && ListsOwn(msg->groupId)) {
        grantedGroups_.erase(static_cast<uint16_t>(msg->groupId));
      }
      break;
    }
    case kRoutingClientLeftGroup: {
      auto* msg = static_cast<RoutingClientLeftGroupOp*>(op);
      if (static_cast<uint16_t>(msg->clientId) == ownId_) grantedGroups_.erase(static_cast<uint16_t>(msg->groupId));
      break;
    }
    case kRoutingGroupDeleted:
      grantedGroups_.erase(static_cast<uint16_t>(static_cast<RoutingGroupDeletedOp*>(op)->groupId));
      break;
    case kRoutingGetGroupList:
      // A list taken after the grant that no longer has the group ends
      // it, and one that lists this client there makes the records answer.
      if (status != QS_Success) break;
      for (auto it = grantedGroups_.begin(); it != grantedGroups_.end();) {
        // For example, if grants are {5, 8}, the list lacks 5, and 8 lists this client, then both
        // grants are erased. A group that is known but does not list this client keeps its grant.
        if (groups_.count(*it) == 0 || ListsOwn(static_cast<int16_t>(*it))) {
          it = grantedGroups_.erase(it);
        } else {
          ++it;
        }
      }
      break;
    default:
      break;
  }
}

// Takes the map slot by reference, so a record made for an unseen id lands directly in clients_.
// This lets a group member name a client that never joined while this connection watched.
SmartPtr<SmartRoutingClientInfo> SmartRoutingConnection::ClientRecord(uint16_t clientId) {
  SmartPtr<SmartRoutingClientInfo>& slot = clients_[clientId];
  if (!slot) {
    slot = AsSmart(NewClientInfo().get());
    slot->clientId = clientId;
  }
  return slot;
}

void SmartRoutingConnection::SetClientName(SmartRoutingClientInfo* client, const std::u16string& name) {
  client->name = name;
  // The ignored flag is recomputed on every name change, because the ignore list is keyed by name.
  client->ignored = ignored_.count(name) != 0;
}

namespace {

// Copies what a reply tells of a client: a non-empty name, non-zero flags.
template <typename SetName>
void UpdateClient(SmartRoutingClientInfo* client, const RoutingClientInfo* reported, SetName setName) {
  if (!reported) return;
  if (!reported->name.empty()) setName(client, reported->name);
  // Because zero counts as not reported, a reply can never set a client's flags back to 0 through
  // this path.
  if (reported->clientFlags != 0) client->clientFlags = reported->clientFlags;
}

}  // namespace

// After the reply's name and flags are copied over, the member is relinked to the connection's own
// client record. groupCount rises on every call, so each member must be added only once.
void SmartRoutingConnection::AddMember(RoutingGroupInfo* group, RoutingMemberInfo* member) {
  SmartPtr<SmartRoutingClientInfo> client = ClientRecord(member->clientId);
  UpdateClient(client, member->client, [this](SmartRoutingClientInfo* c, const std::u16string& n) {
    SetClientName(c, n);
  });
  member->client = client.get();
  ++client->groupCount;
  // A member already stored under this id is overwritten, and its client's count is not lowered.
  group->members[member->clientId] = member;
}

// Only lowers the client's count and may forget the client. Removing the member from its group is
// left to the caller.
void SmartRoutingConnection::DropMember(RoutingMemberInfo* member) {
  SmartRoutingClientInfo* client = AsSmart(member->client.get());
  if (!client) return;
  --client->groupCount;
  // The own record is never forgotten. For example, a client in groups 3 and 7 that leaves 3 keeps
  // a count of 1 and stays.
  if ((ownFlags_ & kOwnForgetsLoneClients) && client != own_.get() && client->groupCount <= 0) {
    // This record only: a client that joined the server since may hold
    // its id in the map by now.
    auto it = clients_.find(client->clientId);
    if (it != clients_.end() && it->second.get() == client) clients_.erase(it);
  }
}

// Both maps are ordered by id, so one pass pairs them: an id that is only stored is dropped, one
// only in the reply is added, and one in both is updated in place. For example, with stored {1, 4}
// and reply {4, 6}, 1 is dropped, 4 is updated and 6 is added.
void SmartRoutingConnection::MergeMembers(RoutingGroupInfo* group, const RoutingMemberMap& reply) {
  RoutingMemberMap& stored = group->members;
  auto have = stored.begin();
  auto got = reply.begin();
  while (have != stored.end() || got != reply.end()) {
    if (got == reply.end() || (have != stored.end() && have->first < got->first)) {
      DropMember(have->second);
      have = stored.erase(have);
    } else if (have == stored.end() || got->first < have->first) {
      SmartPtr<RoutingMemberInfo> member = got->second;
      ++got;
      // AddMember inserts into stored. The new key is below have's key, and map insertion keeps
      // have valid, so the walk never reaches the new entry.
      AddMember(group, member);
    } else {
      // Member flags are always replaced. The client's name and flags change only when the reply
      // reports them.
      have->second->memberFlags = got->second->memberFlags;
      if (SmartRoutingClientInfo* client = AsSmart(have->second->client.get())) {
        UpdateClient(client, got->second->client, [this](SmartRoutingClientInfo* c, const std::u16string& n) {
          SetClientName(c, n);
        });
      }
      ++have;
      ++got;
    }
  }
}

// Uses the same ordered walk over groups, with the reply's members trusted only when the list
// carried them.
void SmartRoutingConnection::MergeGroups(RoutingGetGroupListOp* op) {
  const bool members = (op->fieldMask & kGroupFieldMembers) != 0;
  auto have = groups_.begin();
  auto got = op->groups.begin();
  while (have != groups_.end() || got != op->groups.end()) {
    if (got == op->groups.end() || (have != groups_.end() && have->first < got->first)) {
      // A group missing from the list first drops all its members, so their clients' groupCount
      // falls and lone clients may be forgotten.
      MergeMembers(have->second, RoutingMemberMap());
      have = groups_.erase(have);
    } else if (have == groups_.end() || got->first < have->first) {
      SmartPtr<RoutingGroupInfo> group = got->second;
      if (members) {
        RoutingMemberMap listed;
        // Members are swapped out and added back one at a time, so each is linked to the
        // connection's client record and counted.
        listed.swap(group->members);
        for (auto& entry : listed) AddMember(group, entry.second);
      } else {
        group->members.clear();
      }
      // Inserting below have's key keeps the walk valid and out of the new entry, as in
      // MergeMembers.
      groups_[got->first] = group;
      ++got;
    } else {
      RoutingGroupInfo* stored = have->second;
      const RoutingGroupInfo* listed = got->second;
      stored->name = listed->name;
      stored->groupId = listed->groupId;
      stored->captainId = listed->captainId;
      stored->maxPlayers = listed->maxPlayers;
      stored->groupFlags = listed->groupFlags;
      stored->groupValue = listed->groupValue;
      // observerCount and the members change only when the list carried members; otherwise the
      // stored values stay.
      if (members) {
        stored->observerCount = listed->observerCount;
        MergeMembers(stored, listed->members);
      }
      ++have;
      ++got;
    }
  }
}

void SmartRoutingConnection::OnRegistered(RoutingOp* op) {
  auto* reg = static_cast<RoutingRegisterClientOp*>(op);
  // The ignore file is read first so the ignored flags set at the end use the fresh list.
  ReadIgnoreFile(ignorePath_, ignored_);
  ownId_ = reg->clientId;
  ownFlags_ = reg->ownFlags;
  grantedGroups_.clear();
  groups_.clear();
  clients_.clear();
  // Every record from the list becomes the connection's own record, so the cast depends on the
  // list having built them through this connection.
  for (auto& entry : reg->clients) clients_[entry.first] = AsSmart(entry.second.get());
  own_ = Find(clients_, ownId_);
  if (!own_) {
    // No list, or one without this client: the record is made from the reply.
    own_ = AsSmart(NewClientInfo().get());
    own_->name = reg->name;
    own_->clientId = ownId_;
    own_->clientFlags = reg->clientFlags;
    clients_[ownId_] = own_;
  }
  // Runs after the own record may have been added, so every record, including the own one, gets
  // its ignored flag.
  for (auto& entry : clients_) entry.second->ignored = ignored_.count(entry.second->name) != 0;
}

// An unknown client is neither ignored nor cached. It returns true when the message was silenced,
// though the callers here discard that result.
bool SmartRoutingConnection::IgnoreCheck(RoutingOp* op, uint16_t clientId) {
  SmartPtr<SmartRoutingClientInfo> client = Find(clients_, clientId);
  if (!client) return false;
  if (client->ignored) {
    // Nothing beyond this hook learns of the message.
    op->SetCompletion(nullptr);
    return true;
  }
  lastClient_ = client;
  return false;
}

void SmartRoutingConnection::OnLateGrant(RoutingOp* op) {
  // A grant that arrives after its operation ended still updates the records as a success before
  // the base class handles it.
  OnOpCompleted(op, QS_Success);
  RoutingConnection::OnLateGrant(op);
}

void SmartRoutingConnection::OnOpCompleted(RoutingOp* op, KitStatus status) {
  ScopedLock guard(Lock());
  // Cleared each time so the Get shortcuts only ever point at what this completion touched.
  lastClient_ = nullptr;
  lastGroup_ = nullptr;
  lastMember_ = nullptr;
  switch (op->GetType()) {
    case kRoutingRegisterClient:
      if (status == QS_Success) OnRegistered(op);
      break;
    case kRoutingSetClientFlags:
      if (status == QS_Success) {
        auto* flags = static_cast<RoutingSetClientFlagsOp*>(op);
        // Only the masked bits change. For example, with stored 0b0110, mask 0b0011 and new
        // 0b0001, the result is 0b0001 | 0b0100 = 0b0101.
        ownFlags_ = (flags->ownFlags & flags->ownFlagsMask) | (ownFlags_ & ~flags->ownFlagsMask);
      }
      break;
    case kRoutingJoinGroup:
      if (status == QS_Success) {
        auto* join = static_cast<RoutingJoinGroupOp*>(op);
        // The default group follows every successful join, even when the group is not in the
        // records.
        defaultGroup_ = join->groupId;
        SmartPtr<RoutingGroupInfo> group = Find(groups_, static_cast<uint16_t>(join->groupId));
        if (group && (join->options & kJoinWantsMembers)) MergeMembers(group, join->members);
        lastGroup_ = group;
      }
      break;
    case kRoutingGetGroupList:
      // A failed refresh carries no entries: it must not forget every room.
      if (status == QS_Success) MergeGroups(static_cast<RoutingGetGroupListOp*>(op));
      break;
    case kRoutingClientFlagsChanged: {
      auto* msg = static_cast<RoutingClientFlagsChangedOp*>(op);
      if (SmartPtr<SmartRoutingClientInfo> client = Find(clients_, msg->clientId)) {
        client->clientFlags = msg->clientFlags;
        lastClient_ = client;
      }
      break;
    }
    case kRoutingClientJoinedServer: {
      auto* msg = static_cast<RoutingClientJoinedServerOp*>(op);
      SmartPtr<SmartRoutingClientInfo> client = AsSmart(NewClientInfo().get());
      client->clientId = msg->clientId;
      client->clientFlags = msg->clientFlags;
      SetClientName(client, msg->clientName);
      // The new record replaces any record under this id; existing memberships keep pointing at
      // the old one.
      clients_[client->clientId] = client;
      lastClient_ = client;
      break;
    }
    case kRoutingClientLeftServer: {
      auto* msg = static_cast<RoutingClientLeftServerOp*>(op);
      auto it = clients_.find(msg->clientId);
      if (it != clients_.end()) {
        lastClient_ = it->second;
        clients_.erase(it);
      }
      break;
    }
    case kRoutingClientJoinedGroup: {
      auto* msg = static_cast<RoutingClientJoinedGroupOp*>(op);
      SmartPtr<RoutingGroupInfo> group = Find(groups_, static_cast<uint16_t>(msg->groupId));
      // A join to an unknown group is skipped, and nothing is cached.
      if (!group) break;
      SmartPtr<RoutingMemberInfo> member = NewMemberInfo();
      member->clientId = msg->clientId;
      member->memberFlags = msg->memberFlags;
      SmartPtr<SmartRoutingClientInfo> client = ClientRecord(member->clientId);
      if (msg->fieldMask & RoutingClientJoinedGroupOp::kHasName) SetClientName(client, msg->clientName);
      if (msg->hasFlags) client->clientFlags = msg->clientFlags;
      member->client = client.get();
      // A repeated join for the same id keeps the first member and is not counted twice, although
      // the name and flags have already been applied to the client.
      if (group->members.emplace(member->clientId, member).second) ++client->groupCount;
      lastGroup_ = group;
      lastMember_ = member;
      lastClient_ = client;
      break;
    }
    case kRoutingClientLeftGroup: {
      auto* msg = static_cast<RoutingClientLeftGroupOp*>(op);
      SmartPtr<RoutingGroupInfo> group = Find(groups_, static_cast<uint16_t>(msg->groupId));
      if (!group) break;
      auto it = group->members.find(static_cast<uint16_t>(msg->clientId));
      if (it == group->members.end()) break;
      SmartPtr<RoutingMemberInfo> member = it->second;
      // The member is dropped before it is erased. The local pointer keeps it alive so that
      // lastMember_ can still refer to it.
      DropMember(member);
      lastGroup_ = group;
      lastMember_ = member;
      lastClient_ = AsSmart(member->client.get());
      group->members.erase(it);
      break;
    }
    case kRoutingMemberFlagsChanged: {
      auto* msg = static_cast<RoutingMemberFlagsChangedOp*>(op);
      SmartPtr<RoutingGroupInfo> group = Find(groups_, static_cast<uint16_t>(msg->groupId));
      if (!group) break;
      SmartPtr<RoutingMemberInfo> member = Find(group->members, static_cast<uint16_t>(msg->clientId));
      if (!member) break;
      member->memberFlags = msg->memberFlags;
      lastGroup_ = group;
      lastMember_ = member;
      lastClient_ = AsSmart(member->client.get());
      break;
    }
    case kRoutingGroupCreated: {
      auto* msg = static_cast<RoutingGroupCreatedOp*>(op);
      SmartPtr<RoutingGroupInfo> group = NewGroupInfo();
      // Marked with no captain until a change message or a group list says otherwise.
      group->captainId = -1;
      group->groupId = msg->groupId;
      group->name = msg->groupName;
      group->maxPlayers = msg->maxPlayers;
      group->groupFlags = msg->groupFlags;
      group->groupValue = msg->groupValue;
      groups_[static_cast<uint16_t>(group->groupId)] = group;
      lastGroup_ = group;
      break;
    }
    case kRoutingGroupDeleted: {
      auto* msg = static_cast<RoutingGroupDeletedOp*>(op);
      auto it = groups_.find(static_cast<uint16_t>(msg->groupId));
      if (it != groups_.end()) {
        lastGroup_ = it->second;
        groups_.erase(it);
      }
      break;
    }
    case kRoutingGroupCaptainChanged: {
      auto* msg = static_cast<RoutingGroupCaptainChangedOp*>(op);
      // Because the assignment sits inside the test, lastGroup_ becomes null when the group is
      // unknown.
      if ((lastGroup_ = Find(groups_, static_cast<uint16_t>(msg->groupId)))) lastGroup_->captainId = msg->captainId;
      break;
    }
    case kRoutingGroupFlagsChanged: {
      auto* msg = static_cast<RoutingGroupFlagsChangedOp*>(op);
      if ((lastGroup_ = Find(groups_, static_cast<uint16_t>(msg->groupId)))) lastGroup_->groupFlags = msg->groupFlags;
      break;
    }
    case kRoutingGroupMaxPlayersChanged: {
      auto* msg = static_cast<RoutingGroupMaxPlayersChangedOp*>(op);
      if ((lastGroup_ = Find(groups_, static_cast<uint16_t>(msg->groupId)))) lastGroup_->maxPlayers = msg->maxPlayers;
      break;
    }
    case kRoutingGroupNameChanged: {
      auto* msg = static_cast<RoutingGroupNameChangedOp*>(op);
      if ((lastGroup_ = Find(groups_, static_cast<uint16_t>(msg->groupId)))) lastGroup_->name = msg->groupName;
      break;
    }
    case kRoutingGroupObserverCount: {
      auto* msg = static_cast<RoutingGroupObserverCountOp*>(op);
      if ((lastGroup_ = Find(groups_, static_cast<uint16_t>(msg->groupId)))) {
        lastGroup_->observerCount = msg->observerCount;
      }
      break;
    }
    case kRoutingPeerChat:
      IgnoreCheck(op, static_cast<uint16_t>(static_cast<RoutingPeerChatOp*>(op)->senderId));
      break;
    case kRoutingGroupJoinAttempt:
      IgnoreCheck(op, static_cast<uint16_t>(static_cast<RoutingGroupJoinAttemptOp*>(op)->clientId));
      break;
    case kRoutingGroupInvitation:
      IgnoreCheck(op, static_cast<uint16_t>(static_cast<RoutingGroupInvitationOp*>(op)->inviterId));
      break;
    default:
      break;
  }
  UpdateGrantedGroups(op, status);
}

}  // namespace QAVAPI
