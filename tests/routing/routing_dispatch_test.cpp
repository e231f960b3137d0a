// Dispatch of received messages: replies reach the pending operations in
// sending order, pushes become operations of their own, bad messages are
// dropped or end only the operation they reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "kit/kit_core.h"
#include "kit/routing/routing_group_ops.h"
#include "kit/routing/routing_list_readers.h"
#include "kit/routing/routing_pushed_ops.h"
#include "kit/routing/routing_register_op.h"
#include "kit/routing/routing_requests.h"
#include "kit/silence_limit.h"
#include "platform/tick.h"
#include "tests/routing/routing_test_util.h"

using namespace routingtest;
using peers::WireWriter;
using sockettest::Recorder;

namespace {

class DispatchTest : public ::testing::Test {
 protected:
  void TearDown() override { connection_->Dispose(); }

  template <typename Op>
  SmartPtr<Op> Pending(Op* op) {
    SmartPtr<Op> keep(op);
    op->SetCompletion(recorder_);
    connection_->AddPendingOp(op);
    return keep;
  }
  SmartPtr<RoutingLeaveGroupOp> Leave() { return Pending(new RoutingLeaveGroupOp(connection_)); }
  SmartPtr<RoutingJoinGroupOp> Join(int16_t group, uint8_t options = 0) {
    SmartPtr<RoutingJoinGroupOp> op = new RoutingJoinGroupOp(connection_);
    op->groupId = group;
    op->options = options;
    return Pending(op.get());
  }
  // Not yet pending: the create, joining, of a room of that name, or for
  // none the join of room 4 with its members.
  SmartPtr<RoutingOp> RoomRequest(const char16_t* name) {
    if (!name) {
      SmartPtr<RoutingJoinGroupOp> join = new RoutingJoinGroupOp(connection_);
      join->groupId = 4;
      join->options = kJoinWantsMembers;
      return join.get();
    }
    SmartPtr<RoutingCreateGroupOp> create = new RoutingCreateGroupOp(connection_);
    create->groupId = -1;
    create->name = name;
    create->join = 1;
    return create.get();
  }
  // A new connection, with nothing recorded; the recorder of its late
  // grants.
  SmartPtr<Recorder> Renew() {
    connection_->Dispose();
    connection_ = new RoutingConnection();
    recorder_->Clear();
    SmartPtr<Recorder> late = new Recorder();
    connection_->SetLateGrantCompletion(late);
    return late;
  }
  static WireWriter Status(int16_t status) { return Msg(66).S16(status); }
  static WireWriter JoinReply(int16_t status, int16_t group, const std::u16string& name) {
    return Msg(41).S16(status).S16(group).WStr2(name);
  }
  // A member list of client ids only.
  static WireWriter Members(int16_t group, std::initializer_list<int16_t> clients) {
    WireWriter w = Msg(29).S16(0).S16(group).U8(0).S16(0).U16(static_cast<uint16_t>(clients.size()));
    for (int16_t client : clients) w.U16(3).S16(client).U8(0);
    return w;
  }
  void DeliverAll(const std::vector<WireWriter>& messages) {
    for (const WireWriter& message : messages) Deliver(connection_, message);
  }

  // Kills from Close are delivered by the pump.
  KitCore core_{false, false, false};
  SmartPtr<RoutingConnection> connection_ = new RoutingConnection();
  SmartPtr<Recorder> recorder_ = new Recorder();
};

TEST_F(DispatchTest, StatusRepliesCompleteTheOldestAcceptingOperationsInOrder) {
  SmartPtr<RoutingOp> leave = Leave();
  SmartPtr<RoutingOp> list = Pending(new RoutingGetGroupListOp(connection_, 255));
  SmartPtr<RoutingOp> moderator = Pending(new RoutingBecomeModeratorOp(connection_));
  Deliver(connection_, Status(0));
  Deliver(connection_, Status(-2009));
  ASSERT_EQ(recorder_->Count(), 2u);
  EXPECT_EQ(recorder_->At(0).op.get(), leave.get());
  EXPECT_EQ(recorder_->At(0).status, QS_Success);
  EXPECT_EQ(recorder_->At(1).op.get(), moderator.get());
  EXPECT_EQ(recorder_->At(1).status, QS_RoutingServ_MustBeClient);
  EXPECT_EQ(connection_->PendingCount(), 1u);
  EXPECT_EQ(list->GetStatus(), QS_None);
}

TEST_F(DispatchTest, APushNeverCompletesARequest) {
  SmartPtr<Recorder> pushed = new Recorder();
  connection_->SetDefaultCompletion(kRoutingClientLeftServer, pushed);
  SmartPtr<RoutingOp> leave = Leave();
  Deliver(connection_, Msg(10).S16(7));
  EXPECT_EQ(recorder_->Count(), 0u);
  EXPECT_EQ(connection_->PendingCount(), 1u);
  ASSERT_EQ(pushed->Count(), 1u);
  EXPECT_EQ(pushed->At(0).status, QS_Success);
  EXPECT_EQ(static_cast<RoutingClientLeftServerOp*>(pushed->At(0).op.get())->clientId, 7);
}

TEST_F(DispatchTest, UnknownCodesAndForeignHeadersChangeNothing) {
  SmartPtr<RoutingOp> leave = Leave();
  WireWriter wrongService;
  wrongService.U8(3).U8(8).U8(66).S16(0);
  WireWriter longHeader;
  longHeader.U8(5).U8(7).U8(66).S16(0);
  WireWriter tooShort;
  tooShort.U8(3).U8(7);
  for (const WireWriter& message : {Msg(200).S16(0), Msg(12).S16(0), wrongService, longHeader, tooShort}) {
    Deliver(connection_, message);
  }
  connection_->MessageReceived(nullptr);
  EXPECT_EQ(recorder_->Count(), 0u);
  EXPECT_EQ(connection_->PendingCount(), 1u);
  Deliver(connection_, Status(0));
  EXPECT_EQ(recorder_->StatusAt(0), QS_Success);
}

TEST_F(DispatchTest, ATruncatedReplyEndsItsOperationAndTheNextMessageWorks) {
  SmartPtr<RoutingOp> first = Leave();
  SmartPtr<RoutingOp> second = Leave();
  Deliver(connection_, Msg(66).U8(0));
  ASSERT_EQ(recorder_->Count(), 1u);
  EXPECT_EQ(recorder_->At(0).op.get(), first.get());
  EXPECT_EQ(recorder_->At(0).status, QS_RoutingOp_ReplyUnpackFailure);
  Deliver(connection_, Status(0));
  ASSERT_EQ(recorder_->Count(), 2u);
  EXPECT_EQ(recorder_->At(1).op.get(), second.get());
  EXPECT_EQ(recorder_->At(1).status, QS_Success);
}

TEST_F(DispatchTest, CloseKillsEveryPendingOperationWithTheCompletionItHadWhenAdded) {
  SmartPtr<RoutingLeaveGroupOp> plain = new RoutingLeaveGroupOp(connection_);
  connection_->AddPendingOp(plain);  // no completion, no default yet
  SmartPtr<RoutingOp> a = Leave();
  SmartPtr<RoutingOp> b = Join(3);
  SmartPtr<Recorder> late = new Recorder();
  connection_->SetDefaultCompletion(kRoutingLeaveGroup, late);
  connection_->Close();
  core_.Pump(50);
  EXPECT_EQ(connection_->PendingCount(), 0u);
  ASSERT_EQ(recorder_->Count(), 2u);
  EXPECT_EQ(recorder_->StatusAt(0), QS_Killed);
  EXPECT_EQ(recorder_->StatusAt(1), QS_Killed);
  EXPECT_EQ(plain->GetStatus(), QS_Killed);
  EXPECT_EQ(late->Count(), 0u);
}

TEST_F(DispatchTest, ADefaultCompletionReachesOperationsAddedAfterIt) {
  SmartPtr<Recorder> byType = new Recorder();
  connection_->SetDefaultCompletion(kRoutingLeaveGroup, byType);
  SmartPtr<RoutingLeaveGroupOp> op = new RoutingLeaveGroupOp(connection_);
  connection_->AddPendingOp(op);
  Deliver(connection_, Status(0));
  EXPECT_EQ(byType->Count(), 1u);
  connection_->SetDefaultCompletion(kRoutingLeaveGroup, nullptr);
  connection_->SetDefaultCompletion(static_cast<RoutingOpType>(60), byType);  // out of range: ignored
  SmartPtr<RoutingLeaveGroupOp> after = new RoutingLeaveGroupOp(connection_);
  connection_->AddPendingOp(after);
  Deliver(connection_, Status(0));
  EXPECT_EQ(byType->Count(), 1u);
  EXPECT_EQ(after->GetStatus(), QS_Success);
}

TEST_F(DispatchTest, AJoinDeclinesAReplyForAnotherGroup) {
  SmartPtr<RoutingJoinGroupOp> five = Join(5);
  SmartPtr<RoutingJoinGroupOp> six = Join(6);
  Deliver(connection_, JoinReply(0, 6, u"six"));
  ASSERT_EQ(recorder_->Count(), 1u);
  EXPECT_EQ(recorder_->At(0).op.get(), six.get());
  EXPECT_EQ(six->groupName, u"six");
  EXPECT_TRUE(five->groupName.empty());
  // A create that joins takes the 41 of the group it created.
  SmartPtr<RoutingCreateGroupOp> create = new RoutingCreateGroupOp(connection_);
  create->name = u"nine";
  create->join = 1;
  Pending(create.get());
  Deliver(connection_, Msg(12).S16(0).S16(9).WStr2(u"nine"));
  EXPECT_EQ(create->groupId, 9);
  EXPECT_EQ(create->name, u"nine");
  Deliver(connection_, JoinReply(0, 9, u"nine"));
  ASSERT_EQ(recorder_->Count(), 2u);
  EXPECT_EQ(recorder_->At(1).op.get(), create.get());
  Deliver(connection_, JoinReply(-2521, 5, u"five"));
  ASSERT_EQ(recorder_->Count(), 3u);
  EXPECT_EQ(recorder_->At(2).op.get(), five.get());
  EXPECT_EQ(recorder_->At(2).status, QS_RoutingServG2_GroupFull);
}

TEST_F(DispatchTest, APendingDecisionKeepsTheJoinWaitingAndAMemberEntryMustFitItsLength) {
  SmartPtr<RoutingJoinGroupOp> join = Join(4, kJoinWantsMembers);
  Deliver(connection_, JoinReply(-2541, 4, u"room"));
  EXPECT_EQ(recorder_->Count(), 0u);
  Deliver(connection_, JoinReply(0, 4, u"room"));
  EXPECT_EQ(recorder_->Count(), 0u);
  WireWriter members = Msg(29).S16(0).S16(4).U8(3).S16(0).U16(2);
  WireWriter first;
  first.S16(11).U8(1).WStr2(u"ann").U32(8).U8(0xEE);  // one byte beyond the fields: skipped
  members.U16(static_cast<uint16_t>(first.Data().size())).Raw(first.Data());
  // Declares 3 bytes, but the parts ask for a name: it would run past the entry.
  members.U16(3).S16(12).U8(0).WStr2(u"");
  Deliver(connection_, members);
  ASSERT_EQ(recorder_->Count(), 1u);
  EXPECT_EQ(recorder_->At(0).status, QS_RoutingOp_ReplyUnpackFailure);
}

TEST_F(DispatchTest, AMemberListReadsEntriesToTheirDeclaredLength) {
  SmartPtr<RoutingJoinGroupOp> join = Join(4, kJoinWantsMembers);
  Deliver(connection_, JoinReply(0, 4, u"room"));
  WireWriter members = Msg(29).S16(0).S16(4).U8(3).S16(0).U16(2);
  WireWriter first;
  first.S16(11).U8(1).WStr2(u"ann").U32(8).U8(0xEE);
  WireWriter second;
  second.S16(12).U8(2).WStr2(u"bob").U32(0);
  members.U16(static_cast<uint16_t>(first.Data().size())).Raw(first.Data());
  members.U16(static_cast<uint16_t>(second.Data().size())).Raw(second.Data());
  Deliver(connection_, members);
  ASSERT_EQ(recorder_->Count(), 1u);
  EXPECT_EQ(recorder_->At(0).status, QS_Success);
  ASSERT_EQ(join->members.size(), 2u);
  EXPECT_EQ(join->members[11]->client->name, u"ann");
  EXPECT_EQ(join->members[11]->client->clientFlags, 8u);
  EXPECT_EQ(join->members[12]->memberFlags, 2);
  EXPECT_EQ(join->members[12]->client->name, u"bob");
}

// A join of group 4 ended (its decision was pending); a join of group 6
// that wants its members is sent next. What arrives first in each case
// cannot be the new join's own: it stays waiting, nothing else completes,
// and it ends with its own replies only.
TEST_F(DispatchTest, ALateReplyOfAnEndedJoinIsNotTakenByTheNextJoin) {
  const std::vector<WireWriter> ownReplies = {JoinReply(0, 6, u"six"), Members(6, {31, 32})};
  struct Case {
    const char* what;
    std::vector<WireWriter> first;
    std::vector<WireWriter> rest;
  };
  const Case cases[] = {
      {"the ended join's reply and members", {JoinReply(0, 4, u"four"), Members(4, {21})}, ownReplies},
      {"the ended join's members alone", {Members(4, {21})}, ownReplies},
      {"a failed member list before the join reply", {Msg(29).S16(-2005)}, ownReplies},
      {"its own join reply, then another group's members",
       {JoinReply(0, 6, u"six"), Members(4, {21})},
       {Members(6, {31, 32})}},
      {"its own pending decision, then members of its group",
       {JoinReply(-2541, 6, u"six"), Members(6, {21})},
       ownReplies},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_->Clear();
    SmartPtr<RoutingJoinGroupOp> ended = new RoutingJoinGroupOp(connection_);
    ended->groupId = 4;
    ended->options = kJoinWantsMembers;
    connection_->AddPendingOp(ended);
    Deliver(connection_, JoinReply(-2541, 4, u"four"));
    ended->Kill();
    SmartPtr<RoutingJoinGroupOp> join = Join(6, kJoinWantsMembers);
    DeliverAll(c.first);
    EXPECT_EQ(join->GetStatus(), QS_None);
    EXPECT_TRUE(join->members.empty());
    EXPECT_EQ(recorder_->Count(), 0u);
    EXPECT_EQ(connection_->PendingCount(), 1u);
    DeliverAll(c.rest);
    ASSERT_EQ(recorder_->Count(), 1u);
    EXPECT_EQ(recorder_->At(0).op.get(), join.get());
    EXPECT_EQ(recorder_->At(0).status, QS_Success);
    EXPECT_EQ(join->groupName, u"six");
    EXPECT_EQ(join->members.size(), 2u);
    EXPECT_EQ(join->members.count(31), 1u);
    EXPECT_EQ(connection_->PendingCount(), 0u);
  }
  // After its own successful reply a failed member list is its own.
  SmartPtr<RoutingJoinGroupOp> join = Join(6, kJoinWantsMembers);
  DeliverAll({JoinReply(0, 6, u"six"), Msg(29).S16(-2005)});
  EXPECT_EQ(join->GetStatus(), QS_RoutingServ_GroupDoesNotExist);
}

// A create that joins takes a join reply only after its own create reply;
// one before it is a late reply of an ended join, left to the next
// operation.
TEST_F(DispatchTest, ACreateTakesAJoinReplyOnlyAfterItsCreateReply) {
  struct Case {
    const char* what;
    std::vector<WireWriter> late;
  };
  const Case cases[] = {
      {"a late success", {JoinReply(0, 4, u"four")}},
      {"late pending decisions", {JoinReply(-2541, 4, u"four"), JoinReply(-2541, 4, u"four")}},
      {"nothing late", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_->Clear();
    SmartPtr<RoutingCreateGroupOp> create = new RoutingCreateGroupOp(connection_);
    create->groupId = -1;
    create->name = u"nine";
    create->join = 1;
    Pending(create.get());
    DeliverAll(c.late);
    EXPECT_EQ(create->GetStatus(), QS_None);
    EXPECT_EQ(create->groupId, -1);
    EXPECT_EQ(connection_->PendingCount(), 1u);
    DeliverAll({Msg(12).S16(0).S16(9).WStr2(u"nine"), JoinReply(0, 9, u"nine")});
    ASSERT_EQ(recorder_->Count(), 1u);
    EXPECT_EQ(recorder_->At(0).status, QS_Success);
    EXPECT_EQ(create->groupId, 9);
  }
  // The declined reply goes on to a pending join of its group.
  SmartPtr<RoutingCreateGroupOp> create = new RoutingCreateGroupOp(connection_);
  create->join = 1;
  Pending(create.get());
  SmartPtr<RoutingJoinGroupOp> join = Join(4);
  Deliver(connection_, JoinReply(0, 4, u"four"));
  EXPECT_EQ(join->GetStatus(), QS_Success);
  EXPECT_EQ(create->GetStatus(), QS_None);
}

// A room request that ended before its replies came (killed here, as by
// its time limit) still gets them, in the protocol's order, around those
// of the next room request; and a reply may name another room. The next
// request ends only with its own replies, and nothing else completes.
TEST_F(DispatchTest, ARoomRequestEndsOnlyWithItsOwnReplies) {
  struct Case {
    const char* what;
    bool endedJoin;  // the request that ended: a join of room 4 with members, else a create
    std::vector<WireWriter> beforeEnd;
    bool nextJoin;  // the next request: a join of room 6 with members, else a create
    std::vector<WireWriter> replies;
    WireWriter last;
    int16_t room;
  };
  const WireWriter attic = Msg(12).S16(0).S16(5).WStr2(u"attic");
  const WireWriter cellar = Msg(12).S16(0).S16(9).WStr2(u"cellar");
  const WireWriter pending = JoinReply(-2541, 4, u"four");
  const WireWriter failedMembers = Msg(29).S16(-2520).S16(4).U8(0).S16(0).U16(0);
  const Case cases[] = {
      {"a create after an ended create", false, {}, false,
       {attic, JoinReply(0, 5, u"attic"), cellar}, JoinReply(0, 9, u"cellar"), 9},
      {"a join of the same room after an ended refusal", true, {}, true,
       {JoinReply(-2524, 4, u"four"), JoinReply(0, 4, u"four")}, Members(4, {31, 32}), 4},
      {"a create after an ended join kept pending", true, {pending}, false,
       {cellar, pending, JoinReply(0, 4, u"four"), Members(4, {21})}, JoinReply(0, 9, u"cellar"), 9},
      {"a join after an ended join whose member list fails", true, {}, true,
       {JoinReply(0, 6, u"six"), JoinReply(0, 4, u"four"), failedMembers}, Members(6, {31, 32}), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connection_->Dispose();
    connection_ = new RoutingConnection();
    recorder_->Clear();
    SmartPtr<RoutingOp> ended;
    if (c.endedJoin) {
      SmartPtr<RoutingJoinGroupOp> join = new RoutingJoinGroupOp(connection_);
      join->groupId = 4;
      join->options = kJoinWantsMembers;
      ended = join.get();
    } else {
      SmartPtr<RoutingCreateGroupOp> create = new RoutingCreateGroupOp(connection_);
      create->name = u"attic";
      create->join = 1;
      ended = create.get();
    }
    connection_->AddPendingOp(ended);
    DeliverAll(c.beforeEnd);
    ended->Kill();

    SmartPtr<RoutingOp> next;
    if (c.nextJoin) {
      next = Join(c.room, kJoinWantsMembers).get();
    } else {
      SmartPtr<RoutingCreateGroupOp> create = new RoutingCreateGroupOp(connection_);
      create->groupId = -1;
      create->name = u"cellar";
      create->join = 1;
      next = Pending(create.get()).get();
    }
    DeliverAll(c.replies);
    EXPECT_EQ(next->GetStatus(), QS_None);
    EXPECT_EQ(recorder_->Count(), 0u);
    Deliver(connection_, c.last);
    ASSERT_EQ(recorder_->Count(), 1u);
    EXPECT_EQ(recorder_->At(0).op.get(), next.get());
    EXPECT_EQ(recorder_->At(0).status, QS_Success);
    if (c.nextJoin) {
      EXPECT_EQ(static_cast<RoutingJoinGroupOp*>(next.get())->members.size(), 2u);
    } else {
      EXPECT_EQ(static_cast<RoutingCreateGroupOp*>(next.get())->groupId, c.room);
    }
    EXPECT_EQ(connection_->PendingCount(), 0u);
  }
}

// A reply that names another room never ends a room request, whether or
// not a request ended before; one that names none is taken in order.
TEST_F(DispatchTest, AReplyNamingAnotherRoomNeverEndsARoomRequest) {
  SmartPtr<RoutingCreateGroupOp> create = new RoutingCreateGroupOp(connection_);
  create->name = u"nine";
  create->join = 1;
  Pending(create.get());
  DeliverAll({Msg(12).S16(0).S16(9).WStr2(u"nine"), JoinReply(-2541, 4, u"four")});
  EXPECT_EQ(create->GetStatus(), QS_None);
  Deliver(connection_, JoinReply(0, 9, u"nine"));
  EXPECT_EQ(create->GetStatus(), QS_Success);

  SmartPtr<RoutingJoinGroupOp> join = Join(6, kJoinWantsMembers);
  DeliverAll({JoinReply(0, 6, u"six"), Msg(29).S16(-2520).S16(4).U8(0).S16(0).U16(0)});
  EXPECT_EQ(join->GetStatus(), QS_None);
  Deliver(connection_, Members(6, {31}));
  EXPECT_EQ(join->GetStatus(), QS_Success);

  // A join reply to a create may carry its status alone.
  create = new RoutingCreateGroupOp(connection_);
  create->name = u"nine";
  create->join = 1;
  Pending(create.get());
  DeliverAll({Msg(12).S16(0).S16(9).WStr2(u"nine"), Msg(41).S16(-2521)});
  EXPECT_EQ(create->GetStatus(), QS_RoutingServG2_GroupFull);
  EXPECT_EQ(recorder_->Count(), 3u);
  EXPECT_EQ(connection_->PendingCount(), 0u);
}

// A successful room reply names a room where the server has put the
// player: it goes to the live request of that room before the stand-in of
// an older request that its server has not answered, which would
// otherwise take it and leave the live one to time out. A failure, or a
// reply naming no live request's room, goes in order.
TEST_F(DispatchTest, ASuccessfulRoomReplyGoesToTheLiveRequestOfItsRoom) {
  struct Case {
    const char* what;
    // The request that ended and the live one: a create of that name, or
    // null for a join of room 4 with members.
    const char16_t* ended;
    const char16_t* live;
    std::vector<WireWriter> replies;
    int16_t room;  // the live request's at the end
  };
  const std::vector<WireWriter> joined = {JoinReply(0, 4, u"four"), Members(4, {31, 32})};
  const std::vector<WireWriter> created = {Msg(12).S16(0).S16(9).WStr2(u"cellar"), JoinReply(0, 9, u"cellar")};
  const std::vector<WireWriter> atticCreated = {Msg(12).S16(0).S16(5).WStr2(u"attic"), JoinReply(0, 5, u"attic")};
  auto then = [](std::vector<WireWriter> first, const std::vector<WireWriter>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  const Case cases[] = {
      {"a join retried after an unanswered join", nullptr, nullptr, joined, 4},
      {"a join retried after a join granted late", nullptr, nullptr, then(joined, joined), 4},
      {"a join retried after a join refused late", nullptr, nullptr, then({JoinReply(-2524, 4, u"four")}, joined), 4},
      {"a create after an unanswered create", u"attic", u"cellar", created, 9},
      {"a create after an unanswered create of its name", u"cellar", u"cellar", created, 9},
      {"a create after a create answered late", u"attic", u"cellar", then(atticCreated, created), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connection_->Dispose();
    connection_ = new RoutingConnection();
    recorder_->Clear();
    auto request = [&](const char16_t* name) { return RoomRequest(name); };
    SmartPtr<RoutingOp> ended = request(c.ended);
    connection_->AddPendingOp(ended);
    ended->Kill();
    SmartPtr<RoutingOp> live = Pending(request(c.live).get());
    DeliverAll(c.replies);
    EXPECT_EQ(recorder_->Count(), 1u);
    if (recorder_->Count() != 1u) continue;
    EXPECT_EQ(recorder_->At(0).op.get(), live.get());
    EXPECT_EQ(recorder_->At(0).status, QS_Success);
    if (c.live) {
      EXPECT_EQ(static_cast<RoutingCreateGroupOp*>(live.get())->groupId, c.room);
    } else {
      EXPECT_EQ(static_cast<RoutingJoinGroupOp*>(live.get())->members.size(), 2u);
    }
    EXPECT_EQ(connection_->PendingCount(), 0u);
  }
}

// A grant that the stand-in of an ended request would take goes to a later
// request of its room past anything but a leave of that room. Were the
// grant the ended request's, only such a leave sent after it would have
// taken the player out again (a join leaves no room; a create leaves
// through a leave of its own): the grant stays the stand-in's and the
// later request ends with its own reply. Past anything else the later
// request is told the grant, which holds either way; a refusal of its own
// that follows goes to the stand-in. The replies come in order; nothing
// else completes.
TEST_F(DispatchTest, AGrantPassesAllButALeaveOfItsRoom) {
  enum Kind { kJoin, kCreate, kLeave };
  struct Request {
    Kind kind;
    int16_t room;           // a join's or a leave's
    const char16_t* name;   // a create's
    bool ended;
  };
  struct Case {
    const char* what;
    // In sending order; the last is the live request watched.
    std::vector<Request> requests;
    std::vector<WireWriter> beforeEnd;
    std::vector<WireWriter> replies;
    KitStatus status;  // the live request's at the end
  };
  const WireWriter grant = JoinReply(0, 4, u"four");
  const WireWriter members = Members(4, {31, 32});
  const WireWriter refused = JoinReply(-2524, 4, u"four");
  const WireWriter atticCreated = Msg(12).S16(0).S16(5).WStr2(u"attic");
  const WireWriter atticJoined = JoinReply(0, 5, u"attic");
  const WireWriter cellarCreated = Msg(12).S16(0).S16(9).WStr2(u"cellar");
  const WireWriter cellarJoined = JoinReply(0, 9, u"cellar");
  const Case cases[] = {
      {"only stand-ins of its room between",
       {{kJoin, 4, nullptr, true}, {kJoin, 4, nullptr, true}, {kJoin, 4, nullptr, false}},
       {},
       {grant, members},
       QS_Success},
      {"a stand-in of another join between, never answered",
       {{kJoin, 4, nullptr, true}, {kJoin, 6, nullptr, true}, {kJoin, 4, nullptr, false}},
       {},
       {grant, members},
       QS_Success},
      {"a stand-in of another join between, the first grant late",
       {{kJoin, 4, nullptr, true}, {kJoin, 6, nullptr, true}, {kJoin, 4, nullptr, false}},
       {},
       {grant, members, JoinReply(0, 6, u"six"), Members(6, {31}), refused},
       QS_Success},
      {"a stand-in of a join of a room that does not exist between",
       {{kJoin, 4, nullptr, true}, {kJoin, 7, nullptr, true}, {kJoin, 4, nullptr, false}},
       {},
       {grant, members, JoinReply(-2520, 7, u"")},
       QS_Success},
      {"a stand-in of a create of another name between",
       {{kJoin, 4, nullptr, true}, {kCreate, 0, u"attic", true}, {kJoin, 4, nullptr, false}},
       {},
       {grant, members, atticCreated, atticJoined, refused},
       QS_Success},
      {"a stand-in of a leave of its room between",
       {{kJoin, 4, nullptr, true}, {kLeave, 4, nullptr, true}, {kJoin, 4, nullptr, false}},
       {},
       {grant, members, Status(0), refused},
       QS_RoutingServG2_InvalidPassword},
      {"a leave of its room under way between",
       {{kJoin, 4, nullptr, true}, {kLeave, 4, nullptr, false}, {kJoin, 4, nullptr, false}},
       {},
       {grant, members, Status(0), refused},
       QS_RoutingServG2_InvalidPassword},
      {"a stand-in of a leave of another room between",
       {{kJoin, 4, nullptr, true}, {kLeave, 6, nullptr, true}, {kJoin, 4, nullptr, false}},
       {},
       {grant, members, Status(0), refused},
       QS_Success},
      {"the same room never answered, the last reply of the live one",
       {{kJoin, 4, nullptr, true}, {kJoin, 6, nullptr, true}, {kJoin, 4, nullptr, false}},
       {},
       {JoinReply(0, 6, u"six"), Members(6, {31}), grant, members},
       QS_Success},
      {"a create of its name past a create of another name",
       {{kCreate, 0, u"cellar", true}, {kCreate, 0, u"attic", true}, {kCreate, 0, u"cellar", false}},
       {},
       {cellarCreated, cellarJoined, atticCreated, atticJoined, Msg(12).S16(-2517)},
       QS_Success},
      {"a join whose member list never came",
       {{kJoin, 4, nullptr, true}, {kJoin, 4, nullptr, false}},
       {grant},
       {grant, members},
       QS_Success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connection_->Dispose();
    connection_ = new RoutingConnection();
    recorder_->Clear();
    std::vector<SmartPtr<RoutingOp>> sent;
    for (const Request& r : c.requests) {
      SmartPtr<RoutingOp> op;
      if (r.kind == kJoin) {
        SmartPtr<RoutingJoinGroupOp> join = new RoutingJoinGroupOp(connection_);
        join->groupId = r.room;
        join->options = kJoinWantsMembers;
        op = join.get();
      } else if (r.kind == kCreate) {
        SmartPtr<RoutingCreateGroupOp> create = new RoutingCreateGroupOp(connection_);
        create->groupId = -1;
        create->name = r.name;
        create->join = 1;
        op = create.get();
      } else {
        SmartPtr<RoutingLeaveGroupOp> leave = new RoutingLeaveGroupOp(connection_);
        leave->groupId = r.room;
        op = leave.get();
      }
      sent.push_back(Pending(op.get()));
    }
    DeliverAll(c.beforeEnd);
    for (size_t i = 0; i < sent.size(); ++i) {
      if (c.requests[i].ended) sent[i]->Kill();
    }
    core_.Pump(0);
    recorder_->Clear();
    DeliverAll(c.replies);
    const SmartPtr<RoutingOp>& live = sent.back();
    EXPECT_EQ(live->GetStatus(), c.status);
    const size_t liveOnes = static_cast<size_t>(std::count_if(c.requests.begin(), c.requests.end(),
                                                              [](const Request& r) { return !r.ended; }));
    // The live request, and a leave under way before it, end; stand-ins complete nothing.
    EXPECT_EQ(recorder_->Count(), liveOnes);
    if (recorder_->Count() != liveOnes) continue;
    EXPECT_EQ(recorder_->At(liveOnes - 1).op.get(), live.get());
  }
}

// A join whose replies never came, then one whose member list never came:
// every retry of the room the server grants is told so.
TEST_F(DispatchTest, RetriesPastALostGrantAndALostMemberListAreGranted) {
  const WireWriter grant = JoinReply(0, 4, u"four");
  Join(4, kJoinWantsMembers)->Kill();
  SmartPtr<RoutingJoinGroupOp> listLost = Join(4, kJoinWantsMembers);
  DeliverAll({grant});
  listLost->Kill();
  core_.Pump(0);
  for (int retry = 0; retry < 3; ++retry) {
    SCOPED_TRACE(retry);
    SmartPtr<RoutingJoinGroupOp> live = Join(4, kJoinWantsMembers);
    DeliverAll({grant, Members(4, {31, 32})});
    EXPECT_EQ(live->GetStatus(), QS_Success);
    EXPECT_EQ(live->members.size(), 2u);
  }
}

// A create told a grant that it took past a stand-in of its name learns
// its own when the stand-in then takes a grant: that one was the later
// create's, and the first the stand-in's (the server has removed that room
// since, or it would have refused the later create). A join's late grant
// is of the same room, and a refusal is no grant: neither changes anything.
TEST_F(DispatchTest, ARoomGrantedPastAStandInTakesItsOwnLateGrant) {
  struct Case {
    const char* what;
    bool create;
    std::vector<WireWriter> replies;
    int16_t room;    // the live request's at the end
    bool lateGrant;  // whether the late-grant completion ran
  };
  const std::vector<WireWriter> attic5 = {Msg(12).S16(0).S16(5).WStr2(u"attic"), JoinReply(0, 5, u"attic")};
  const std::vector<WireWriter> attic9 = {Msg(12).S16(0).S16(9).WStr2(u"attic"), JoinReply(0, 9, u"attic")};
  const std::vector<WireWriter> joined = {JoinReply(0, 4, u"four"), Members(4, {31})};
  auto then = [](std::vector<WireWriter> first, const std::vector<WireWriter>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  const Case cases[] = {
      {"a create whose own grant comes after the stand-in's", true, then(attic5, attic9), 9, true},
      {"a create whose own reply is a refusal", true, then(attic5, {Msg(12).S16(-2517)}), 5, false},
      {"a create whose stand-in's replies never come", true, attic5, 5, false},
      {"a join whose own grant comes after the stand-in's", false, then(joined, joined), 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmartPtr<Recorder> late = Renew();
    auto request = [&] { return RoomRequest(c.create ? u"attic" : nullptr); };
    SmartPtr<RoutingOp> ended = request();
    connection_->AddPendingOp(ended);
    ended->Kill();
    SmartPtr<RoutingOp> live = Pending(request().get());
    DeliverAll(c.replies);
    EXPECT_EQ(live->GetStatus(), QS_Success);
    EXPECT_EQ(recorder_->Count(), 1u);
    const int16_t room = c.create ? static_cast<RoutingCreateGroupOp*>(live.get())->groupId
                                  : static_cast<RoutingJoinGroupOp*>(live.get())->groupId;
    EXPECT_EQ(room, c.room);
    ASSERT_EQ(late->Count(), c.lateGrant ? 1u : 0u);
    if (c.lateGrant) {
      EXPECT_EQ(late->At(0).op.get(), live.get());
    }
  }
}

// A stand-in that passed a grant on waits for the reply of the create that
// took it as long as that create would have: its time limit, then its
// stand-in's time. Past the stand-in's own time it still takes that reply:
// a grant tells the create its own room, and a refusal fails no retry.
TEST_F(DispatchTest, AStandInThatPassedAGrantOnWaitsForItsTakersReply) {
  struct Unfreeze {
    ~Unfreeze() { platform::ResetTickOffset(); }
  } unfreeze;
  struct Case {
    const char* what;
    uint32_t afterPass;  // ms from the pass to the taker's own reply
    std::vector<WireWriter> reply;
    bool retry;      // whether a retry of the create waits meanwhile
    int16_t room;    // the taker's at the end
    bool lateGrant;  // whether the late-grant completion ran
  };
  const std::vector<WireWriter> attic9 = {Msg(12).S16(0).S16(9).WStr2(u"attic"), JoinReply(0, 9, u"attic")};
  constexpr uint32_t kStart = 5000, kSpan = kSilenceLimitMs;
  const Case cases[] = {
      {"its grant past the stand-in's own time", kSpan + 1, attic9, false, 9, true},
      {"its grant at the end of the taker's time", 2 * kSpan - 1, attic9, false, 9, true},
      {"its refusal past the stand-in's own time, a retry waiting", kSpan + 1, {Msg(12).S16(-2517)}, true, 5, false},
      {"its grant past the taker's time", 2 * kSpan, attic9, false, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmartPtr<Recorder> late = Renew();
    platform::FreezeTickCount(kStart);
    SmartPtr<RoutingOp> ended = RoomRequest(u"attic");
    connection_->AddPendingOp(ended);
    ended->Kill();
    SmartPtr<RoutingOp> taker = Pending(RoomRequest(u"attic").get());
    const uint32_t pass = kStart + kSpan - 1;
    platform::FreezeTickCount(pass);
    DeliverAll({Msg(12).S16(0).S16(5).WStr2(u"attic"), JoinReply(0, 5, u"attic")});
    ASSERT_EQ(taker->GetStatus(), QS_Success);
    SmartPtr<RoutingOp> retry = c.retry ? Pending(RoomRequest(u"attic").get()) : nullptr;
    platform::FreezeTickCount(pass + c.afterPass);
    DeliverAll(c.reply);
    EXPECT_EQ(static_cast<RoutingCreateGroupOp*>(taker.get())->groupId, c.room);
    EXPECT_EQ(late->Count(), c.lateGrant ? 1u : 0u);
    if (retry) {
      EXPECT_EQ(retry->GetStatus(), QS_None);
    }
  }
}

// A stand-in that passed a grant on waits for the reply of the create that
// took it at that create's place: the refusal of a create sent between
// them, which comes first, goes to that create's stand-in, and the later
// create still learns its own room.
TEST_F(DispatchTest, AStandInThatPassedAGrantOnTakesItsTakersPlace) {
  SmartPtr<Recorder> late = Renew();
  for (const char16_t* name : {u"cellar", u"hall"}) {
    SmartPtr<RoutingOp> ended = RoomRequest(name);
    connection_->AddPendingOp(ended);
    ended->Kill();
  }
  SmartPtr<RoutingOp> taker = Pending(RoomRequest(u"cellar").get());
  DeliverAll({Msg(12).S16(0).S16(5).WStr2(u"cellar"), JoinReply(0, 5, u"cellar")});
  ASSERT_EQ(taker->GetStatus(), QS_Success);
  DeliverAll({Msg(12).S16(-2517), Msg(12).S16(0).S16(9).WStr2(u"cellar"), JoinReply(0, 9, u"cellar")});
  EXPECT_EQ(static_cast<RoutingCreateGroupOp*>(taker.get())->groupId, 9);
  EXPECT_EQ(late->Count(), 1u);
}

// A create takes only the reply of its own name: past the stand-ins' time
// a late one of another create reaches nobody, whatever asks next.
TEST_F(DispatchTest, ACreateTakesOnlyTheReplyOfItsName) {
  SmartPtr<RoutingCreateGroupOp> create = new RoutingCreateGroupOp(connection_);
  create->groupId = -1;
  create->name = u"cellar";
  create->join = 1;
  Pending(create.get());
  DeliverAll({Msg(12).S16(0).S16(5).WStr2(u"attic"), JoinReply(0, 5, u"attic")});
  EXPECT_EQ(create->GetStatus(), QS_None);
  EXPECT_EQ(create->groupId, -1);
  DeliverAll({Msg(12).S16(0).S16(9).WStr2(u"cellar"), JoinReply(0, 9, u"cellar")});
  EXPECT_EQ(create->GetStatus(), QS_Success);
  EXPECT_EQ(create->groupId, 9);
}

// A stand-in whose time is over stays while an older one waits: a leave
// (whose time is the silence limit) sent after a join with a longer time
// limit still keeps that join's late grant from a later join of its room.
TEST_F(DispatchTest, AStandInStaysWhileAnOlderOneWaits) {
  struct Unfreeze {
    ~Unfreeze() { platform::ResetTickOffset(); }
  } unfreeze;
  constexpr uint32_t kStart = 5000;
  platform::FreezeTickCount(kStart);
  SmartPtr<RoutingJoinGroupOp> ended = Join(4, kJoinWantsMembers);
  ended->SetTimeout(120000);
  SmartPtr<RoutingLeaveGroupOp> leave = Leave();
  leave->groupId = 4;
  ended->Kill();
  leave->Kill();
  core_.Pump(0);
  recorder_->Clear();
  SmartPtr<RoutingJoinGroupOp> live = Join(4, kJoinWantsMembers);
  platform::FreezeTickCount(kStart + kSilenceLimitMs);
  DeliverAll({JoinReply(0, 4, u"four"), Members(4, {31})});
  EXPECT_EQ(live->GetStatus(), QS_None);
  DeliverAll({Status(0), JoinReply(-2524, 4, u"four")});
  EXPECT_EQ(live->GetStatus(), QS_RoutingServG2_InvalidPassword);
  EXPECT_EQ(recorder_->Count(), 1u);
}

// However many requests a silent server leaves unanswered, the stand-ins
// they leave go once their time has passed: the request's time limit, or
// the silence limit when that is longer, counted from its end. Rounds of
// such requests, each round's time over before the next, never pile up
// (every entry holds its connection, which counts them). Until its time
// has passed a stand-in takes a refusal of its room in order; after, the
// refusal reaches the live join.
TEST_F(DispatchTest, StandInsGoOnceTheirTimeHasPassed) {
  struct Case {
    const char* what;
    uint32_t timeLimitMs;
    uint32_t standInMs;
  };
  const Case cases[] = {
      {"a time limit longer than the silence limit", 120000, 120000},
      {"a time limit shorter than the silence limit", 300, kSilenceLimitMs},
      {"no time limit", kNoTimeout, kSilenceLimitMs},
  };
  constexpr int kRounds = 10;
  constexpr int kPerRound = 200;
  constexpr uint32_t kStart = 5000;
  struct Unfreeze {
    ~Unfreeze() { platform::ResetTickOffset(); }
  } unfreeze;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connection_->Dispose();
    connection_ = new RoutingConnection();
    recorder_->Clear();
    const int32_t base = connection_->RefCountForTest();
    uint32_t roundEnd = kStart;
    for (int round = 0; round < kRounds; ++round) {
      roundEnd = kStart + static_cast<uint32_t>(round) * c.standInMs;
      platform::FreezeTickCount(roundEnd);
      for (int i = 0; i < kPerRound; ++i) {
        SmartPtr<RoutingJoinGroupOp> ended = new RoutingJoinGroupOp(connection_);
        ended->groupId = 4;
        ended->options = kJoinWantsMembers;
        ended->SetTimeout(c.timeLimitMs);
        connection_->AddPendingOp(ended);
        ended->Kill();
      }
      // Delivered, each notes when it ended.
      core_.Pump(0);
    }
    EXPECT_LT(connection_->RefCountForTest() - base, 3 * kPerRound);

    platform::FreezeTickCount(roundEnd + c.standInMs - 1);
    SmartPtr<RoutingJoinGroupOp> join = Join(4, kJoinWantsMembers);
    Deliver(connection_, JoinReply(-2524, 4, u"four"));
    EXPECT_EQ(join->GetStatus(), QS_None);
    platform::FreezeTickCount(roundEnd + c.standInMs);
    Deliver(connection_, JoinReply(-2524, 4, u"four"));
    EXPECT_EQ(join->GetStatus(), QS_RoutingServG2_InvalidPassword);
    EXPECT_EQ(connection_->RefCountForTest(), base + 1);
  }
}

TEST_F(DispatchTest, RegistrationWaitsForBothRepliesUnlessTheFirstFails) {
  SmartPtr<RoutingRegisterClientOp> ok =
      Pending(new RoutingRegisterClientOp(connection_, u"", u"", 0, 0, 5, 0));
  Deliver(connection_, Msg(51).S16(0).S16(3).WStr2(u"me").U32(77));
  EXPECT_EQ(recorder_->Count(), 0u);
  Deliver(connection_, Msg(23).S16(0).U16(2).S16(3).WStr2(u"me").U32(0).S16(4).WStr2(u"you").U32(1));
  ASSERT_EQ(recorder_->Count(), 1u);
  EXPECT_EQ(recorder_->At(0).status, QS_Success);
  EXPECT_EQ(ok->clientId, 3);
  EXPECT_EQ(ok->name, u"me");
  EXPECT_EQ(ok->value, 77u);
  EXPECT_EQ(ok->clients.size(), 2u);

  SmartPtr<RoutingRegisterClientOp> refused =
      Pending(new RoutingRegisterClientOp(connection_, u"", u"", 0, 0, 5, 0));
  Deliver(connection_, Msg(51).S16(-2017));
  ASSERT_EQ(recorder_->Count(), 2u);
  EXPECT_EQ(recorder_->At(1).status, QS_RoutingServ_RegistrationClosed);
  EXPECT_EQ(connection_->PendingCount(), 0u);
  Deliver(connection_, Msg(23).S16(0).U16(0));  // no one waits for it any more
  EXPECT_EQ(recorder_->Count(), 2u);
}

TEST_F(DispatchTest, GroupListEntriesAreSkippedToTheirEndAndNeverReadBeyondIt) {
  SmartPtr<RoutingGetGroupListOp> list = Pending(new RoutingGetGroupListOp(connection_, 255));
  // Mask name|max: entry 1 carries two extra bytes, entry 2 is exact.
  WireWriter reply = Msg(25).S16(0).S16(0x05).U16(2);
  WireWriter one;
  one.S16(1).WStr2(u"one").S16(8).U16(0xBEEF);
  WireWriter two;
  two.S16(2).WStr2(u"two").S16(16);
  reply.U16(static_cast<uint16_t>(one.Data().size())).Raw(one.Data());
  reply.U16(static_cast<uint16_t>(two.Data().size())).Raw(two.Data());
  Deliver(connection_, reply);
  ASSERT_EQ(recorder_->StatusAt(0), QS_Success);
  ASSERT_EQ(list->groups.size(), 2u);
  EXPECT_EQ(list->fieldMask, 0x05);
  EXPECT_EQ(list->groups[1]->name, u"one");
  EXPECT_EQ(list->groups[2]->maxPlayers, 16);

  // An entry that declares less than its fields is malformed.
  SmartPtr<RoutingGetGroupListOp> cut = Pending(new RoutingGetGroupListOp(connection_, 255));
  WireWriter bad = Msg(25).S16(0).S16(0x05).U16(2);
  bad.U16(4).S16(1).WStr2(u"one").S16(8);
  bad.U16(static_cast<uint16_t>(two.Data().size())).Raw(two.Data());
  Deliver(connection_, bad);
  EXPECT_EQ(recorder_->StatusAt(1), QS_RoutingOp_ReplyUnpackFailure);
}

TEST_F(DispatchTest, MembersNeedTheMemberCountBitToBeRead) {
  SmartPtr<RoutingGetGroupListOp> list = Pending(new RoutingGetGroupListOp(connection_, 255));
  WireWriter entry;
  entry.S16(1).S16(0);  // observer count only (0x40), then nothing for 0x80
  WireWriter reply = Msg(25).S16(0).S16(0xC0).U16(1);
  reply.U16(static_cast<uint16_t>(entry.Data().size())).Raw(entry.Data());
  Deliver(connection_, reply);
  ASSERT_EQ(recorder_->StatusAt(0), QS_Success);
  EXPECT_TRUE(list->groups[1]->members.empty());

  SmartPtr<RoutingGetGroupListOp> full = Pending(new RoutingGetGroupListOp(connection_, 255));
  WireWriter withMembers;
  withMembers.S16(1).S16(5).S16(2).S16(30).U8(1).S16(31).U8(0);
  WireWriter reply2 = Msg(25).S16(0).S16(0xE0).U16(1);
  reply2.U16(static_cast<uint16_t>(withMembers.Data().size())).Raw(withMembers.Data());
  Deliver(connection_, reply2);
  ASSERT_EQ(recorder_->StatusAt(1), QS_Success);
  EXPECT_EQ(full->groups[1]->observerCount, 5);
  EXPECT_EQ(full->groups[1]->memberCount, 2);
  EXPECT_EQ(full->groups[1]->members.size(), 2u);
}

TEST_F(DispatchTest, AHugeCountEndsTheReplyWithoutReadingPastIt) {
  SmartPtr<RoutingGetGroupListOp> list = Pending(new RoutingGetGroupListOp(connection_, 255));
  Deliver(connection_, Msg(25).S16(0).S16(0xFF).U16(0xFFFF));
  EXPECT_EQ(recorder_->StatusAt(0), QS_RoutingOp_ReplyUnpackFailure);
  SmartPtr<Recorder> chat = new Recorder();
  connection_->SetDefaultCompletion(kRoutingPeerChat, chat);
  Deliver(connection_, Msg(47).S16(2).S16(0).WStr2(u"hi").U16(40000).S16(1).S16(2));
  ASSERT_EQ(chat->Count(), 1u);
  EXPECT_EQ(chat->At(0).status, QS_RoutingOp_ReplyUnpackFailure);
  EXPECT_EQ(static_cast<RoutingPeerChatOp*>(chat->At(0).op.get())->recipients.size(), 2u);
}

TEST_F(DispatchTest, AFailedListStatusIsFinal) {
  SmartPtr<RoutingGetGroupListOp> list = Pending(new RoutingGetGroupListOp(connection_, 255));
  Deliver(connection_, Msg(25).S16(-2531));
  EXPECT_EQ(recorder_->StatusAt(0), QS_RoutingServG2_MustBeClient);
}

TEST_F(DispatchTest, TextCountsAreUnsigned) {
  SmartPtr<Recorder> alert = new Recorder();
  connection_->SetDefaultCompletion(kRoutingServerAlert, alert);
  WireWriter message = Msg(57).U16(0x8001);
  for (int i = 0; i < 0x8001; ++i) message.U16(u'a');
  Deliver(connection_, message);
  ASSERT_EQ(alert->Count(), 1u);
  EXPECT_EQ(alert->At(0).status, QS_Success);
  EXPECT_EQ(static_cast<RoutingServerAlertOp*>(alert->At(0).op.get())->text.size(), 0x8001u);
}

TEST_F(DispatchTest, EveryBlockingModeIsRefused) {
  for (int mode : {kModeBlock, 3}) {
    SmartPtr<RoutingLeaveGroupOp> op = new RoutingLeaveGroupOp(connection_);
    EXPECT_EQ(op->Run(mode, kNoTimeout), QS_BlockMode_NotSupported) << mode;
    EXPECT_EQ(connection_->PendingCount(), 0u) << mode;
  }
}

// The bookkeeping hook runs before the status becomes visible.
class HookConnection : public RoutingConnection {
 public:
  void OnOpCompleted(RoutingOp* op, KitStatus status) override {
    statusDuringHook = op->GetStatus();
    hookStatus = status;
    ++calls;
  }
  KitStatus statusDuringHook = 0;
  KitStatus hookStatus = 0;
  int calls = 0;
};

TEST(DispatchHookTest, TheHookRunsBeforeTheStatusIsSetAndNotForCutReplies) {
  SmartPtr<HookConnection> connection = new HookConnection();
  SmartPtr<RoutingLeaveGroupOp> op = new RoutingLeaveGroupOp(connection);
  connection->AddPendingOp(op);
  Deliver(connection, Msg(66).S16(-2003));
  EXPECT_EQ(connection->calls, 1);
  EXPECT_EQ(connection->statusDuringHook, QS_None);
  EXPECT_EQ(connection->hookStatus, QS_RoutingServ_ClientDoesNotExist);
  EXPECT_EQ(op->GetStatus(), QS_RoutingServ_ClientDoesNotExist);
  Deliver(connection, Msg(6).S16(1));  // cut short
  EXPECT_EQ(connection->calls, 1);
  connection->Dispose();
}

}  // namespace
