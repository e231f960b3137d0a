// The client, group and member records that SmartRoutingConnection keeps
// from every finished operation, before that operation's completion runs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kit/kit_core.h"
#include "kit/routing/routing_group_ops.h"
#include "kit/routing/routing_pushed_ops.h"
#include "kit/routing/routing_register_op.h"
#include "kit/routing/routing_requests.h"
#include "kit/routing/smart_routing_connection.h"
#include "tests/routing/routing_test_util.h"

using namespace routingtest;
using peers::WireWriter;
using sockettest::Recorder;

namespace {

// Every test starts with a new connection whose ignore file path is empty, so toggling ignores
// reads and writes no list on disk.
class BookkeepingTest : public ::testing::Test {
 protected:
  BookkeepingTest() { connection_->SetIgnoreFilePath(""); }
  // Disposes whatever connection_ holds at the end, including the replacements that the loops
  // below create.
  void TearDown() override { connection_->Dispose(); }

  // Registers as client 3 "me"; with a list, the server lists clients 3, 4.
  void Register(bool withList, uint32_t ownFlags = 0) {
    // The last argument, 0x40, becomes the own record's clientFlags, while ownFlags becomes
    // GetOwnFlags. The tests pass 5 when a client list is expected and 1 when it is not.
    SmartPtr<RoutingRegisterClientOp> op =
        new RoutingRegisterClientOp(connection_, u"", u"", 0, ownFlags, withList ? 5 : 1, 0x40);
    connection_->AddPendingOp(op);
    // Message 51 is the registration reply: status 0, id 3, name "me". With the list, message 23
    // follows and lists client 3 as "Me" and client 4 as "you". The op is checked only after both
    // have arrived.
    Deliver(connection_, Msg(51).S16(0).S16(3).WStr2(u"me").U32(0));
    if (withList) Deliver(connection_, Msg(23).S16(0).U16(2).S16(3).WStr2(u"Me").U32(1).S16(4).WStr2(u"you").U32(2));
    ASSERT_EQ(op->GetStatus(), QS_Success);
  }
  // Pushes a record for group id named "room"; the remaining fields are used as they stand.
  void Room(int16_t id) { Deliver(connection_, Msg(32).S16(id).WStr2(u"room").S16(50).U32(2048).U32(0)); }
  // Message 7 adds client to group under name; message 9, below, takes it out.
  void Joins(int16_t group, int16_t client, const std::u16string& name) {
    Deliver(connection_, Msg(7).U8(1).S16(group).S16(client).U8(0).WStr2(name));
  }
  void Leaves(int16_t group, int16_t client) { Deliver(connection_, Msg(9).S16(group).S16(client)); }
  // Returns -100 for an unknown client, so that a missing record cannot pass for a count of 0.
  int16_t GroupCount(uint16_t client) {
    SmartPtr<SmartRoutingClientInfo> record = connection_->GetClient(client);
    return record ? record->groupCount : -100;
  }
  // A group-list reply (mask name|members|member count) of groups with members.
  void GroupList(int16_t status, const std::vector<std::pair<int16_t, std::vector<int16_t>>>& groups) {
    SmartPtr<RoutingGetGroupListOp> op = new RoutingGetGroupListOp(connection_, 255);
    connection_->AddPendingOp(op);
    WireWriter reply = Msg(25).S16(status);
    if (status == 0) {
      reply.S16(0xA1).U16(static_cast<uint16_t>(groups.size()));
      for (const auto& group : groups) {
        WireWriter entry;
        entry.S16(group.first).WStr2(u"listed").S16(static_cast<int16_t>(group.second.size()));
        for (int16_t member : group.second) entry.S16(member).U8(0);
        reply.U16(static_cast<uint16_t>(entry.Data().size())).Raw(entry.Data());
      }
    }
    Deliver(connection_, reply);
  }

  SmartPtr<SmartRoutingConnection> connection_ = new SmartRoutingConnection();
};

// Room(1) arrives before registration, yet Groups() is empty afterwards, so a successful
// registration clears the groups. Only the own record is made, from the reply's name and id.
TEST_F(BookkeepingTest, RegistrationWithoutAClientListMakesTheOwnRecordFromTheReply) {
  Room(1);
  EXPECT_FALSE(connection_->IsRegistered());
  Register(false, 2);
  ASSERT_TRUE(connection_->IsRegistered());
  SmartPtr<SmartRoutingClientInfo> own = connection_->GetOwnRecord();
  EXPECT_EQ(own->name, u"me");
  EXPECT_EQ(own->clientId, 3);
  EXPECT_EQ(own->clientFlags, 0x40u);
  EXPECT_EQ(connection_->GetOwnId(), 3);
  EXPECT_EQ(connection_->GetOwnFlags(), 2u);
  EXPECT_TRUE(connection_->Groups().empty());
  EXPECT_EQ(connection_->Clients().size(), 1u);
}

// The listed records replace the reply's record: the own name becomes "Me", not "me".
TEST_F(BookkeepingTest, RegistrationWithAClientListTakesTheListedRecords) {
  Register(true);
  EXPECT_EQ(connection_->Clients().size(), 2u);
  EXPECT_EQ(connection_->GetOwnRecord()->name, u"Me");
  EXPECT_EQ(connection_->GetClient(4)->name, u"you");
}

// The list lacks client 3, so the own record comes from the reply ("me"), and with client 4 that
// makes 2 records.
TEST_F(BookkeepingTest, AListWithoutThisClientStillRegistersIt) {
  SmartPtr<RoutingRegisterClientOp> op = new RoutingRegisterClientOp(connection_, u"", u"", 0, 0, 5, 0);
  connection_->AddPendingOp(op);
  Deliver(connection_, Msg(51).S16(0).S16(3).WStr2(u"me").U32(0));
  Deliver(connection_, Msg(23).S16(0).U16(1).S16(4).WStr2(u"you").U32(0));
  ASSERT_TRUE(connection_->IsRegistered());
  EXPECT_EQ(connection_->GetOwnRecord()->name, u"me");
  EXPECT_EQ(connection_->Clients().size(), 2u);
}

// Status -2017 fails the registration and, unlike a success, keeps the group pushed by Room(1).
TEST_F(BookkeepingTest, AFailedRegistrationChangesNothing) {
  SmartPtr<RoutingRegisterClientOp> op = new RoutingRegisterClientOp(connection_, u"", u"", 0, 0, 5, 0);
  connection_->AddPendingOp(op);
  Room(1);
  Deliver(connection_, Msg(51).S16(-2017));
  EXPECT_FALSE(connection_->IsRegistered());
  EXPECT_EQ(connection_->Groups().size(), 1u);
}

// With own flags 0, a client whose group count drops to 0 keeps its record; with own flags 2 it is
// forgotten. Both cases run in turn on the same connection, registering again each time.
TEST_F(BookkeepingTest, MemberCountsFollowJoinsAndLeaves) {
  struct Case {
    uint32_t ownFlags;
    bool forgotten;
  };
  for (Case c : {Case{0, false}, Case{2, true}}) {
    SCOPED_TRACE(c.ownFlags);
    Register(false, c.ownFlags);
    Room(1);
    Room(2);
    Joins(1, 5, u"ann");
    Joins(2, 5, u"ann");
    Joins(2, 5, u"ann");  // already a member: counted once
    Joins(1, 3, u"me");
    // Client 5 is in groups 1 and 2, so its count is 2, even though group 2 saw it join twice.
    EXPECT_EQ(GroupCount(5), 2);
    EXPECT_EQ(connection_->GetGroup(2)->members.size(), 1u);
    Leaves(1, 5);
    EXPECT_EQ(GroupCount(5), 1);
    Leaves(2, 5);
    EXPECT_EQ(connection_->Clients().count(5) == 0, c.forgotten);
    Leaves(1, 3);  // this client is never forgotten so
    EXPECT_TRUE(connection_->GetClient(3));
    Leaves(1, 99);  // not a member: nothing
    Leaves(9, 5);   // unknown group: nothing
  }
}

// A member keeps the record it was made with; the server may meanwhile
// have given its id to a client that joined later, whose record took the
// id's place. The stale member leaving forgets its own record only, never
// the newer client.
TEST_F(BookkeepingTest, AStaleMemberLeavingKeepsTheNewerClientOfItsId) {
  Register(false, 2);
  Room(1);
  Joins(1, 5, u"ann");
  // Client 5 leaves the server and a new client 5, ben, arrives; group 1's member entry still
  // points to ann's record.
  Deliver(connection_, Msg(10).S16(5));
  Deliver(connection_, Msg(8).S16(5).WStr2(u"ben").U32(0));
  SmartPtr<SmartRoutingClientInfo> ben = connection_->Clients().at(5);
  Leaves(1, 5);
  ASSERT_EQ(connection_->Clients().count(5), 1u);
  EXPECT_EQ(connection_->Clients().at(5).get(), ben.get());
  EXPECT_EQ(ben->name, u"ben");
}

// Message 10 reports that client 5 left the server. Its record is still found during the
// completion and just after it, and is gone once the next message has been handled.
TEST_F(BookkeepingTest, AClientWhoLeftIsFoundInsideTheCompletionOnly) {
  Register(false);
  Deliver(connection_, Msg(8).S16(5).WStr2(u"ann").U32(0));
  struct Probe : Completion {
    void Complete(SmartPtr<AsyncOp>) override { found = connection->GetClient(5); }
    SmartRoutingConnection* connection = nullptr;
    SmartPtr<SmartRoutingClientInfo> found;
  };
  SmartPtr<Probe> probe = new Probe();
  probe->connection = connection_;
  connection_->SetDefaultCompletion(kRoutingClientLeftServer, probe);
  Deliver(connection_, Msg(10).S16(5));
  ASSERT_TRUE(probe->found);
  EXPECT_EQ(probe->found->name, u"ann");
  EXPECT_TRUE(connection_->GetClient(5));  // still the cache
  // Any following message, here a pushed alert, drops the departed client's record.
  Deliver(connection_, Msg(57).WStr2(u"alert"));
  EXPECT_FALSE(connection_->GetClient(5));
  // Clears the probe, which holds a raw pointer to the connection, so that no later message
  // reaches it.
  connection_->SetDefaultCompletion(kRoutingClientLeftServer, nullptr);
}

// Chat (47) and an invitation (35) from the ignored client 5 reach no completion. Chat from client
// 4 and from the unknown client 77 is delivered, so only known, ignored clients are filtered out.
TEST_F(BookkeepingTest, ChatFromAnIgnoredClientReachesNoCompletion) {
  Register(true);
  Deliver(connection_, Msg(8).S16(5).WStr2(u"Pest").U32(0));
  connection_->ToggleIgnore(connection_->GetClient(5), true);
  SmartPtr<Recorder> chat = new Recorder();
  connection_->SetDefaultCompletion(kRoutingPeerChat, chat);
  SmartPtr<Recorder> invitation = new Recorder();
  connection_->SetDefaultCompletion(kRoutingGroupInvitation, invitation);
  Deliver(connection_, Msg(47).S16(5).S16(0).WStr2(u"spam").U16(0));
  Deliver(connection_, Msg(35).S16(1).S16(5).U8(0).WStr2(u"come"));
  EXPECT_EQ(chat->Count(), 0u);
  EXPECT_EQ(invitation->Count(), 0u);
  Deliver(connection_, Msg(47).S16(4).S16(0).WStr2(u"hi").U16(0));   // known
  Deliver(connection_, Msg(47).S16(77).S16(0).WStr2(u"hi").U16(0));  // unknown
  EXPECT_EQ(chat->Count(), 2u);
  // A new client of an ignored name is ignored at once (case-insensitive).
  Deliver(connection_, Msg(8).S16(6).WStr2(u"PEST").U32(0));
  EXPECT_TRUE(connection_->GetClient(6)->ignored);
  // Once client 5 is no longer ignored, its next chat arrives, making 3.
  connection_->ToggleIgnore(connection_->GetClient(5), false);
  Deliver(connection_, Msg(47).S16(5).S16(0).WStr2(u"sorry").U16(0));
  EXPECT_EQ(chat->Count(), 3u);
}

// The first list gives client 5 a count of 2 and client 6 a count of 1. The failure (-2531) keeps
// both groups. The third list drops group 2, so client 5 goes to 0 but keeps its record, and the
// group's name is overwritten with "listed".
TEST_F(BookkeepingTest, AGroupListMergesOnlyWhenItSucceeds) {
  Register(false);
  GroupList(0, {{1, {5, 6}}, {2, {5}}});
  ASSERT_EQ(connection_->Groups().size(), 2u);
  EXPECT_EQ(GroupCount(5), 2);
  EXPECT_EQ(GroupCount(6), 1);
  GroupList(-2531, {});
  EXPECT_EQ(connection_->Groups().size(), 2u);
  GroupList(0, {{1, {6, 7}}});
  ASSERT_EQ(connection_->Groups().size(), 1u);
  EXPECT_EQ(GroupCount(5), 0);
  EXPECT_EQ(GroupCount(6), 1);
  EXPECT_EQ(GroupCount(7), 1);
  EXPECT_EQ(connection_->GetGroup(1)->name, u"listed");
}

TEST_F(BookkeepingTest, AJoinSetsTheDefaultGroupAndMergesItsMembers) {
  Register(false);
  Room(4);
  // Client 9 is a member before the join; the member list received with the join replaces the
  // members, so 9 is gone afterwards.
  Joins(4, 9, u"gone");
  SmartPtr<RoutingJoinGroupOp> join = new RoutingJoinGroupOp(connection_);
  join->groupId = 4;
  join->options = kJoinWantsMembers;
  connection_->AddPendingOp(join);
  Deliver(connection_, Msg(41).S16(0).S16(4).WStr2(u"room"));
  // Message 29 is the member list: status 0, group 4, then fields used as they stand, a count of
  // 2, and length-prefixed entries of id, a byte and a name.
  WireWriter members = Msg(29).S16(0).S16(4).U8(1).S16(0).U16(2);
  for (auto m : {std::make_pair(int16_t{3}, std::u16string(u"me")), std::make_pair(int16_t{5}, std::u16string(u"ann"))}) {
    WireWriter entry;
    entry.S16(m.first).U8(0).WStr2(m.second);
    members.U16(static_cast<uint16_t>(entry.Data().size())).Raw(entry.Data());
  }
  Deliver(connection_, members);
  ASSERT_EQ(join->GetStatus(), QS_Success);
  EXPECT_EQ(connection_->GetDefaultGroup(), 4);
  SmartPtr<RoutingGroupInfo> group = connection_->GetGroup(4);
  EXPECT_EQ(group->members.size(), 2u);
  EXPECT_EQ(group->members.count(9), 0u);
  EXPECT_EQ(connection_->GetClient(5)->name, u"ann");
  // Members share the client records: a rename shows in the group.
  Deliver(connection_, Msg(6).S16(5).U32(9));
  // The group's member entry points to the same client record that message 6 updated, so the new
  // flags show through it.
  EXPECT_EQ(group->members[5]->client->clientFlags, 9u);
}

// On known group 1, message 38 sets the name, 31 the captain, 34 the flags, 37 the player limit
// and 39 the observer count. Message 38 for unknown group 2 creates nothing, and 33 deletes group
// 1.
TEST_F(BookkeepingTest, GroupMessagesUpdateKnownGroupsOnly) {
  Register(false);
  Room(1);
  Deliver(connection_, Msg(38).S16(1).WStr2(u"renamed"));
  Deliver(connection_, Msg(31).S16(1).S16(5));
  Deliver(connection_, Msg(34).S16(1).U32(7).U32(8));
  Deliver(connection_, Msg(37).S16(1).S16(12));
  Deliver(connection_, Msg(39).S16(1).S16(2));
  Deliver(connection_, Msg(38).S16(2).WStr2(u"unknown"));
  SmartPtr<RoutingGroupInfo> group = connection_->GetGroup(1);
  EXPECT_EQ(group->name, u"renamed");
  EXPECT_EQ(group->captainId, 5);
  EXPECT_EQ(group->groupFlags, 7u);
  EXPECT_EQ(group->maxPlayers, 12);
  EXPECT_EQ(group->observerCount, 2);
  EXPECT_FALSE(connection_->GetGroup(2));
  Deliver(connection_, Msg(33).S16(1));
  // Passes if the group is either no longer returned or no longer in the map.
  EXPECT_FALSE(connection_->GetGroup(1) && connection_->Groups().count(1));
}

TEST_F(BookkeepingTest, SetClientFlagsChangesOwnFlagsUnderTheMask) {
  // The mask 0x3 with flags 0x1 turns 0x0F into (0x0F & ~0x3) | 0x1 = 0x0D; the change is applied
  // only on reply 66 with status 0.
  Register(false, 0x0F);
  SmartPtr<RoutingSetClientFlagsOp> op = new RoutingSetClientFlagsOp(connection_);
  op->ownFlagsMask = 0x3;
  op->ownFlags = 0x1;
  connection_->AddPendingOp(op);
  Deliver(connection_, Msg(66).S16(0));
  EXPECT_EQ(connection_->GetOwnFlags(), 0x0Du);
}

// A group this client created takes its lines before the records list the
// client there (the server's push of the entry comes after the reply), and
// no longer once they have listed it or it has been taken out.
TEST_F(BookkeepingTest, ACreatedGroupTakesLinesUntilListedOrLeft) {
  // Message 12 is the create reply naming group 7; when join is set, join reply 41 follows.
  auto create = [this](uint8_t join) {
    SmartPtr<RoutingCreateGroupOp> op = new RoutingCreateGroupOp(connection_);
    op->name = u"den";
    op->join = join;
    connection_->AddPendingOp(op);
    Deliver(connection_, Msg(12).S16(0).S16(7).WStr2(u"den"));
    if (join) Deliver(connection_, Msg(41).S16(0).S16(7).WStr2(u"den"));
    ASSERT_EQ(op->GetStatus(), QS_Success);
  };
  // Leaving group 7 ends on a generic reply 66 with status 0.
  auto leave = [this] {
    SmartPtr<RoutingLeaveGroupOp> op = new RoutingLeaveGroupOp(connection_);
    op->groupId = 7;
    connection_->AddPendingOp(op);
    Deliver(connection_, Msg(66).S16(0));
  };
  struct Case {
    const char* what;
    uint8_t join;
    std::function<void()> then;
    bool mayChat;
  };
  const Case cases[] = {
      {"created, not listed yet", 1, [] {}, true},
      {"created without joining", 0, [] {}, false},
      {"listed, then taken out", 1, [&] { Joins(7, 3, u"me"); Leaves(7, 3); }, false},
      {"taken out before it was listed", 1, [&] { Leaves(7, 3); }, false},
      {"group deleted", 1, [&] { Deliver(connection_, Msg(33).S16(7)); }, false},
      {"left by this client", 1, leave, false},
      {"a later group list without it", 1, [&] { GroupList(0, {{1, {3}}}); }, false},
      {"connection closed", 1, [&] { connection_->Close(); }, false},
      {"registered again", 1, [&] { Register(false); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own connection, so the groups and pending ops of earlier cases cannot
    // leak into it.
    connection_->Dispose();
    connection_ = new SmartRoutingConnection();
    connection_->SetIgnoreFilePath("");
    Register(false);
    Room(7);
    create(c.join);
    c.then();
    EXPECT_EQ(connection_->MayChatIn(7), c.mayChat);
    // Group 8 was never created or joined, so it never takes lines.
    EXPECT_FALSE(connection_->MayChatIn(8));
    // Listed again, whatever happened before: the records decide.
    Room(7);
    Joins(7, 3, u"me");
    // Once the records list this client in group 7, registration alone decides: in the "connection
    // closed" case IsRegistered is false, so MayChatIn(7) is false too.
    EXPECT_EQ(connection_->MayChatIn(7), connection_->IsRegistered());
  }
}

// A join put straight into the pending list, as if its request had gone
// out.
class UnsentJoin : public RoutingJoinGroupOp {
 public:
  using RoutingJoinGroupOp::RoutingJoinGroupOp;

 protected:
  // Skips any send and only puts the op on the pending list, so the test feeds its replies by
  // hand.
  void SendRequest() override { GetConnection()->AddPendingOp(this); }
};

// Pumps one step at a time until done() holds or ten seconds pass; it does not check which of the
// two ended it.
void PumpUntil(KitCore& core, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) core.Pump(1);
}

// A member list of group with client ids and names.
WireWriter Members(int16_t group, const std::vector<std::pair<int16_t, std::u16string>>& members) {
  // Uses the same layout as reply 29 in the join test above.
  WireWriter list = Msg(29).S16(0).S16(group).U8(1).S16(0).U16(static_cast<uint16_t>(members.size()));
  for (const auto& member : members) {
    WireWriter entry;
    entry.S16(member.first).U8(0).WStr2(member.second);
    list.U16(static_cast<uint16_t>(entry.Data().size())).Raw(entry.Data());
  }
  return list;
}

// Joins granted before the room list has brought their groups: each takes
// lines until the client is taken out of it, or a list taken after the
// grant no longer has it. A list that has the group without this client
// (asked before the join) leaves it.
TEST_F(BookkeepingTest, GroupsJoinedBeforeTheRoomListTakeLines) {
  Register(false);
  auto join = [this](int16_t group) {
    SmartPtr<RoutingJoinGroupOp> op = new RoutingJoinGroupOp(connection_);
    op->groupId = group;
    op->options = kJoinWantsMembers;
    connection_->AddPendingOp(op);
    Deliver(connection_, Msg(41).S16(0).S16(group).WStr2(u"room"));
    Deliver(connection_, Members(group, {{3, u"me"}, {5, u"ann"}}));
    ASSERT_EQ(op->GetStatus(), QS_Success);
  };
  // Both groups were joined before any Room() message had listed them.
  join(7);
  join(8);
  EXPECT_TRUE(connection_->MayChatIn(7));
  EXPECT_TRUE(connection_->MayChatIn(8));
  // Deleting group 8 ends its lines but leaves group 7's.
  Deliver(connection_, Msg(33).S16(8));
  EXPECT_TRUE(connection_->MayChatIn(7));
  EXPECT_FALSE(connection_->MayChatIn(8));
  // A list that has group 7 without this client keeps its lines; the next list, without group 7,
  // ends them.
  GroupList(0, {{7, {5}}});
  EXPECT_TRUE(connection_->MayChatIn(7));
  GroupList(0, {{1, {5}}});
  EXPECT_FALSE(connection_->MayChatIn(7));
}

// The reply and the time limit of a join both act on the pump thread, one
// after the other; each order is forced here on a core pumped by hand.
// Whichever comes first decides, and the records follow the join's final
// status.
TEST_F(BookkeepingTest, AJoinsRecordsFollowWhicheverOfReplyAndTimeLimitCameFirst) {
  constexpr uint32_t kLimitMs = 50;
  // The core is made with every flag false and is pumped only by hand, so the reply and the time
  // limit can each be made to come first.
  KitCore core(false, false, false);
  auto pumpUntil = [&](const std::function<bool()>& done) { PumpUntil(core, done); };
  auto replies = [&] {
    Deliver(connection_, Msg(41).S16(0).S16(4).WStr2(u"room"));
    Deliver(connection_, Members(4, {{3, u"me"}}));
  };
  for (bool replyFirst : {true, false}) {
    SCOPED_TRACE(replyFirst ? "reply first" : "time limit first");
    connection_->Dispose();
    connection_ = new SmartRoutingConnection();
    connection_->SetIgnoreFilePath("");
    Register(false);
    Room(4);
    SmartPtr<Recorder> recorder = new Recorder();
    SmartPtr<UnsentJoin> join = new UnsentJoin(connection_);
    join->groupId = 4;
    join->options = kJoinWantsMembers;
    join->SetCompletion(recorder);
    const auto started = std::chrono::steady_clock::now();
    join->RunAsync(kLimitMs);
    // The request goes out on the pump; once the join is pending, its replies can be matched to
    // it.
    pumpUntil([&] { return connection_->PendingCount() == 1; });
    if (replyFirst) {
      replies();
      // Time enough for the limit to act, had it been left running.
      pumpUntil([&] { return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(4 * kLimitMs); });
    } else {
      // The time limit fires first, and the replies come after the completion.
      pumpUntil([&] { return recorder->Count() == 1; });
      replies();
    }
    const KitStatus expected = replyFirst ? QS_Success : QS_TimedOut;
    ASSERT_EQ(recorder->Count(), 1u);
    EXPECT_EQ(recorder->StatusAt(0), expected);
    EXPECT_EQ(join->GetStatus(), expected);
    // When the time limit came first, the late replies change neither the default group nor group
    // 4's members.
    EXPECT_EQ(connection_->GetDefaultGroup(), replyFirst ? 4 : 0);
    EXPECT_EQ(connection_->GetGroup(4)->members.size(), replyFirst ? 1u : 0u);
    EXPECT_EQ(connection_->MayChatIn(4), replyFirst);
    // Neither order leaves anything on the pending list.
    EXPECT_EQ(connection_->PendingCount(), 0u);
  }
}

// A join of room 4 kept waiting by its server's pending decision ends at
// its time limit; the replies it was waiting for arrive while the next
// room request is pending. They reach no records: the next request ends
// only with its own replies, and the records follow those.
TEST_F(BookkeepingTest, LateRepliesOfATimedOutJoinLeaveTheNextRoomRequestAndTheRecordsAlone) {
  constexpr uint32_t kLimitMs = 50;
  // Three canned replies for room 4: a success, a member list holding this client, and a reply
  // with the status -2541 that the description calls a pending decision.
  const WireWriter lateJoin = Msg(41).S16(0).S16(4).WStr2(u"four");
  const WireWriter lateMembers = Members(4, {{3, u"me"}});
  const WireWriter latePending = Msg(41).S16(-2541).S16(4).WStr2(u"four");
  struct Case {
    const char* what;
    bool create;  // else a join of room 6, which Ann is in
    std::vector<WireWriter> late;
  };
  const Case cases[] = {
      {"join: the late reply and members", false, {lateJoin, lateMembers}},
      {"join: the late members alone", false, {lateMembers}},
      {"create: a late success", true, {lateJoin}},
      {"create: late pending decisions", true, {latePending, latePending}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KitCore core(false, false, false);
    connection_->Dispose();
    connection_ = new SmartRoutingConnection();
    connection_->SetIgnoreFilePath("");
    Register(false);
    Room(4);
    Room(6);
    Joins(6, 5, u"ann");
    SmartPtr<Recorder> timedOut = new Recorder();
    SmartPtr<UnsentJoin> first = new UnsentJoin(connection_);
    first->groupId = 4;
    first->options = kJoinWantsMembers;
    first->SetCompletion(timedOut);
    first->RunAsync(kLimitMs);
    PumpUntil(core, [&] { return connection_->PendingCount() == 1; });
    // The pending decision keeps the first join waiting until its 50 ms limit ends it.
    Deliver(connection_, latePending);
    PumpUntil(core, [&] { return timedOut->Count() == 1; });
    ASSERT_EQ(timedOut->StatusAt(0), QS_TimedOut);

    SmartPtr<RoutingOp> next;
    SmartPtr<RoutingJoinGroupOp> join;
    SmartPtr<RoutingCreateGroupOp> create;
    if (c.create) {
      create = new RoutingCreateGroupOp(connection_);
      // The create starts with the id -1; it becomes 7 from the reply, and -1 never takes lines.
      create->groupId = -1;
      create->name = u"den";
      create->join = 1;
      next = create.get();
    } else {
      join = new RoutingJoinGroupOp(connection_);
      join->groupId = 6;
      join->options = kJoinWantsMembers;
      next = join.get();
    }
    connection_->AddPendingOp(next);
    for (const WireWriter& message : c.late) Deliver(connection_, message);
    // The late replies neither end the next request nor change any record: group 4 still has no
    // members and group 6 holds only Ann.
    EXPECT_EQ(next->GetStatus(), QS_None);
    EXPECT_EQ(connection_->PendingCount(), 1u);
    EXPECT_EQ(connection_->GetDefaultGroup(), 0);
    EXPECT_EQ(connection_->GetGroup(4)->members.size(), 0u);
    EXPECT_EQ(connection_->GetGroup(6)->members.size(), 1u);
    EXPECT_FALSE(connection_->MayChatIn(-1));

    if (c.create) {
      Deliver(connection_, Msg(12).S16(0).S16(7).WStr2(u"den"));
      Deliver(connection_, Msg(41).S16(0).S16(7).WStr2(u"den"));
      ASSERT_EQ(next->GetStatus(), QS_Success);
      EXPECT_EQ(create->groupId, 7);
      EXPECT_TRUE(connection_->MayChatIn(7));
      EXPECT_FALSE(connection_->MayChatIn(-1));
    } else {
      Deliver(connection_, Msg(41).S16(0).S16(6).WStr2(u"six"));
      Deliver(connection_, Members(6, {{3, u"me"}, {5, u"ann"}}));
      ASSERT_EQ(next->GetStatus(), QS_Success);
      EXPECT_EQ(connection_->GetDefaultGroup(), 6);
      EXPECT_EQ(connection_->GetGroup(6)->members.size(), 2u);
      EXPECT_EQ(connection_->GetGroup(4)->members.size(), 0u);
      EXPECT_TRUE(connection_->MayChatIn(6));
    }
    // The pending list is empty again only once the next request's own replies have ended it.
    EXPECT_EQ(connection_->PendingCount(), 0u);
  }
}

// Close clears the registration and the own id, but the group map survives.
TEST_F(BookkeepingTest, CloseForgetsTheOwnRecordButKeepsTheMaps) {
  Register(false);
  Room(1);
  connection_->Close();
  EXPECT_FALSE(connection_->IsRegistered());
  EXPECT_EQ(connection_->GetOwnId(), 0);
  EXPECT_EQ(connection_->Groups().size(), 1u);
}

}  // namespace
