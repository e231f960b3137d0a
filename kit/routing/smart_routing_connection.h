// The routing connection the matchmaking interface uses: it keeps the
// chat server's clients, groups and members up to date from every finished
// operation (before the operation's completion runs), withholds chat from
// ignored clients, and turns typed lines into requests (chat_input.cpp).
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "kit/routing/ignore_file.h"
#include "kit/routing/routing_connection.h"

namespace QAVAPI {

class RoutingGetGroupListOp;

class SmartRoutingConnection : public RoutingConnection {
 public:
  // Why the last chat input was refused.
  enum ChatError {
    kChatNoError = 0,
    kChatUnknownCommand = 1,
    kChatNoSuchClient = 2,
    kChatAmbiguousName = 3,
    kChatNoText = 4,
    kChatNotRegistered = 5,
    kChatBadDuration = 6,
  };
  // Input kinds besides the command numbers 2..12.
  enum InputKind { kInputUnknownCommand = 0, kInputChat = 1, kInputEmote = 3 };
  // Name match results.
  enum NameMatch { kNoMatch = 0, kAmbiguous = 1, kUniquePrefix = 2, kExactName = 3 };

  using ClientMap = std::map<uint16_t, SmartPtr<SmartRoutingClientInfo>>;

  SmartRoutingConnection();
  ~SmartRoutingConnection() override;

  // Forgets the own record and id; keeps the maps and the ignore set.
  void Close() override;
  SmartPtr<RoutingClientInfo> NewClientInfo() override;
  void OnOpCompleted(RoutingOp* op, KitStatus status) override;
  // The records take the request's late grant as they took its first.
  void OnLateGrant(RoutingOp* op) override;

  SmartPtr<SmartRoutingClientInfo> GetClient(uint16_t clientId);
  SmartPtr<RoutingGroupInfo> GetGroup(int16_t groupId);
  // Read these under ConnectionLock(), for the whole walk.
  const RoutingGroupMap& Groups() const { return groups_; }
  const ClientMap& Clients() const { return clients_; }
  SmartPtr<SmartRoutingClientInfo> GetOwnRecord();
  uint16_t GetOwnId();
  uint32_t GetOwnFlags();
  int16_t GetDefaultGroup();
  bool IsRegistered();
  // Whether lines may go to group: the records list this client in it, or
  // this client was granted it (a join, or a create that joins) and has
  // not been taken out since, while the records do not list it there yet:
  // the server's push of the entry comes a moment after the reply, and a
  // group the room list has not brought yet takes no members.
  bool MayChatIn(int16_t groupId);

  // Chat input: a line to group (-1: the default group). True when a
  // request was sent or the ignore list changed.
  bool HandleChatInput(const std::u16string& line, int16_t groupId);
  bool ParseCommand(const std::u16string& line, int16_t groupId);
  void SetAcceptUniquePrefix(bool accept);
  void SetLookupAllClients(bool all);
  int MatchClientName(const std::u16string& typed, SmartPtr<SmartRoutingClientInfo>& client);
  int MatchMemberName(int16_t groupId, const std::u16string& typed, SmartPtr<RoutingMemberInfo>& member);
  int GetLastError();
  int GetInputKind();
  std::u16string GetCommandArgument();
  SmartPtr<SmartRoutingClientInfo> GetMatchedClient();

  // The ignore list and its file.
  void ToggleIgnore(SmartRoutingClientInfo* client, bool ignored);
  void LoadIgnoreList();
  void SaveIgnoreList();
  bool IsIgnoredName(const std::u16string& name);
  IgnoreSet GetIgnoreSet();
  // "" switches the file off.
  void SetIgnoreFilePath(const std::string& path);

 private:
  void AddCommand(const std::u16string& word, int number);
  SmartPtr<SmartRoutingClientInfo> ClientRecord(uint16_t clientId);
  void SetClientName(SmartRoutingClientInfo* client, const std::u16string& name);
  void MergeMembers(RoutingGroupInfo* group, const RoutingMemberMap& reply);
  void AddMember(RoutingGroupInfo* group, RoutingMemberInfo* member);
  void DropMember(RoutingMemberInfo* member);
  void MergeGroups(RoutingGetGroupListOp* op);
  bool IgnoreCheck(RoutingOp* op, uint16_t clientId);
  bool ListsOwn(int16_t groupId) const;
  // Ends the allowance of a granted group once the records list this
  // client there or it has been taken out.
  void UpdateGrantedGroups(RoutingOp* op, KitStatus status);
  // A grant of group: allowed until the records list this client there.
  void Grant(int16_t groupId);
  void OnRegistered(RoutingOp* op);
  bool SendCommand(int number, const std::u16string& line, size_t position, int16_t groupId);
  // Without an own record (not registered) sets last error 5; under the lock.
  bool RefusedUnregistered();
  int16_t TargetGroup(int16_t groupId) const { return groupId == -1 ? defaultGroup_ : groupId; }

  RoutingGroupMap groups_;
  ClientMap clients_;
  int16_t defaultGroup_ = 0;
  SmartPtr<SmartRoutingClientInfo> own_;
  uint16_t ownId_ = 0;
  uint32_t ownFlags_ = 0;
  // The groups this client was granted, until the records list it there
  // or it is taken out: at most one entry per group id.
  std::set<uint16_t> grantedGroups_;

  std::map<std::u16string, int> commands_;
  int nameThreshold_ = kUniquePrefix;
  bool lookupAll_ = false;
  int lastError_ = kChatNoError;
  int inputKind_ = kInputChat;
  SmartPtr<RoutingMemberInfo> matchedMember_;
  SmartPtr<SmartRoutingClientInfo> matchedClient_;
  std::u16string commandArgument_;

  SmartPtr<SmartRoutingClientInfo> lastClient_;
  SmartPtr<RoutingGroupInfo> lastGroup_;
  SmartPtr<RoutingMemberInfo> lastMember_;

  IgnoreSet ignored_;
  std::string ignorePath_ = "_qavignore.bin";
};

}  // namespace QAVAPI
