// Every pushed code becomes its own class and type, reads its payload in
// wire order and ends with 100084 when the payload is cut short.
#include <gtest/gtest.h>

#include <functional>

#include "kit/routing/routing_pushed_ops.h"
#include "tests/routing/routing_test_util.h"

using namespace routingtest;
using peers::WireWriter;
using sockettest::Recorder;

namespace {

// One pushed message: the code on the wire, the operation type it must produce, a writer for the
// payload after the code, and checks on the parsed fields.
struct PushedCase {
  uint8_t code;
  RoutingOpType type;
  std::function<void(WireWriter&)> payload;
  std::function<void(RoutingOp*)> check;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. A wrong class is still reported as a failure.
template <typename Op>
Op* As(RoutingOp* op) {
  Op* typed = dynamic_cast<Op*>(op);
  EXPECT_NE(typed, nullptr);
  return typed;
}

// Built once on first use and shared by the three tests that walk every case.
const std::vector<PushedCase>& Cases() {
  // The type does not follow the code throughout. Codes 6 to 10 map to equal types, code 14 gives
  // type 13 and 47 gives 39, and code 71 gives 30, which sits between 29 and 31.
  static const std::vector<PushedCase> cases = {
      {6, static_cast<RoutingOpType>(6), [](WireWriter& w) { w.S16(5).U32(0x11); },
       [](RoutingOp* op) {
         auto* m = As<RoutingClientFlagsChangedOp>(op);
         EXPECT_EQ(m->clientId, 5);
         EXPECT_EQ(m->clientFlags, 0x11u);
       }},
      {7, static_cast<RoutingOpType>(7), [](WireWriter& w) { w.U8(3).S16(2).S16(5).U8(9).WStr2(u"ann").U32(4); },
       [](RoutingOp* op) {
         // The leading U8(3) brings the name and flags along. With a leading 0, as in the last
         // test, they are absent.
         auto* m = As<RoutingClientJoinedGroupOp>(op);
         EXPECT_EQ(m->groupId, 2);
         EXPECT_EQ(m->clientId, 5);
         EXPECT_EQ(m->memberFlags, 9);
         EXPECT_EQ(m->clientName, u"ann");
         EXPECT_TRUE(m->hasFlags);
         EXPECT_EQ(m->clientFlags, 4u);
       }},
      {8, static_cast<RoutingOpType>(8), [](WireWriter& w) { w.S16(5).WStr2(u"ann").U32(2); },
       [](RoutingOp* op) {
         auto* m = As<RoutingClientJoinedServerOp>(op);
         EXPECT_EQ(m->clientId, 5);
         EXPECT_EQ(m->clientName, u"ann");
         EXPECT_EQ(m->clientFlags, 2u);
       }},
      {9, static_cast<RoutingOpType>(9), [](WireWriter& w) { w.S16(2).S16(5); },
       [](RoutingOp* op) {
         auto* m = As<RoutingClientLeftGroupOp>(op);
         EXPECT_EQ(m->groupId, 2);
         EXPECT_EQ(m->clientId, 5);
       }},
      {10, static_cast<RoutingOpType>(10), [](WireWriter& w) { w.S16(-3); },
       [](RoutingOp* op) { EXPECT_EQ(As<RoutingClientLeftServerOp>(op)->clientId, -3); }},
      {14, static_cast<RoutingOpType>(13), [](WireWriter& w) { WStr1(w.S16(1).Str1("ab"), u"cd").Buf2({1, 2, 3}); },
       [](RoutingOp* op) {
         // The three buffer bytes must come out as data of length 3. The narrow and wide strings
         // are checked separately.
         auto* m = As<RoutingDataObjectCreatedOp>(op);
         EXPECT_EQ(m->narrowText, "ab");
         EXPECT_EQ(m->wideText, u"cd");
         ASSERT_TRUE(m->data);
         EXPECT_EQ(m->data->length(), 3u);
       }},
      {15, static_cast<RoutingOpType>(14), [](WireWriter& w) { WStr1(w.S16(1).Str1("ab"), u"cd"); },
       [](RoutingOp* op) { EXPECT_EQ(As<RoutingDataObjectDeletedOp>(op)->wideText, u"cd"); }},
      {16, static_cast<RoutingOpType>(15),
       [](WireWriter& w) { WStr1(w.S16(1).Str1("ab"), u"cd").S16(-7).U8(1).Buf2({9}); },
       [](RoutingOp* op) {
         auto* m = As<RoutingDataObjectModifiedOp>(op);
         EXPECT_EQ(m->value, -7);
         EXPECT_TRUE(m->flag);
         ASSERT_TRUE(m->data);
         EXPECT_EQ(m->data->data()[0], 9);
       }},
      {31, static_cast<RoutingOpType>(23), [](WireWriter& w) { w.S16(2).S16(5); },
       [](RoutingOp* op) { EXPECT_EQ(As<RoutingGroupCaptainChangedOp>(op)->captainId, 5); }},
      {32, static_cast<RoutingOpType>(24), [](WireWriter& w) { w.S16(2).WStr2(u"room").S16(10).U32(2048).U32(6); },
       [](RoutingOp* op) {
         auto* m = As<RoutingGroupCreatedOp>(op);
         EXPECT_EQ(m->groupName, u"room");
         EXPECT_EQ(m->maxPlayers, 10);
         EXPECT_EQ(m->groupFlags, 2048u);
         EXPECT_EQ(m->groupValue, 6u);
       }},
      {33, static_cast<RoutingOpType>(25), [](WireWriter& w) { w.S16(2); },
       [](RoutingOp* op) { EXPECT_EQ(As<RoutingGroupDeletedOp>(op)->groupId, 2); }},
      {34, static_cast<RoutingOpType>(26), [](WireWriter& w) { w.S16(2).U32(8).U32(9); },
       [](RoutingOp* op) {
         auto* m = As<RoutingGroupFlagsChangedOp>(op);
         EXPECT_EQ(m->groupFlags, 8u);
         EXPECT_EQ(m->secondValue, 9u);
       }},
      {35, static_cast<RoutingOpType>(27), [](WireWriter& w) { w.S16(2).S16(5).U8(1).WStr2(u"come"); },
       [](RoutingOp* op) {
         auto* m = As<RoutingGroupInvitationOp>(op);
         EXPECT_EQ(m->inviterId, 5);
         EXPECT_EQ(m->text, u"come");
       }},
      {36, static_cast<RoutingOpType>(28), [](WireWriter& w) { w.S16(5).S16(2).WStr2(u"let me").U8(7); },
       [](RoutingOp* op) {
         // The trailing U8(7) becomes byteValue. The wide text in between is read but not checked.
         auto* m = As<RoutingGroupJoinAttemptOp>(op);
         EXPECT_EQ(m->clientId, 5);
         EXPECT_EQ(m->secondId, 2);
         EXPECT_EQ(m->byteValue, 7);
       }},
      {37, static_cast<RoutingOpType>(29), [](WireWriter& w) { w.S16(2).S16(12); },
       [](RoutingOp* op) { EXPECT_EQ(As<RoutingGroupMaxPlayersChangedOp>(op)->maxPlayers, 12); }},
      {38, static_cast<RoutingOpType>(31), [](WireWriter& w) { w.S16(2).WStr2(u"new"); },
       [](RoutingOp* op) { EXPECT_EQ(As<RoutingGroupNameChangedOp>(op)->groupName, u"new"); }},
      {39, static_cast<RoutingOpType>(32), [](WireWriter& w) { w.S16(2).S16(3); },
       [](RoutingOp* op) { EXPECT_EQ(As<RoutingGroupObserverCountOp>(op)->observerCount, 3); }},
      {44, static_cast<RoutingOpType>(36), [](WireWriter& w) { w.S16(2).S16(5).U8(6); },
       [](RoutingOp* op) {
         auto* m = As<RoutingMemberFlagsChangedOp>(op);
         EXPECT_EQ(m->clientId, 5);
         EXPECT_EQ(m->memberFlags, 6);
       }},
      {47, static_cast<RoutingOpType>(39), [](WireWriter& w) { w.S16(5).S16(4).WStr2(u"psst").U16(2).S16(7).S16(8); },
       [](RoutingOp* op) {
         auto* m = As<RoutingPeerChatOp>(op);
         EXPECT_EQ(m->senderId, 5);
         EXPECT_EQ(m->chatFlags, 4);
         EXPECT_EQ(m->text, u"psst");
         EXPECT_EQ(m->recipients, (std::vector<int16_t>{7, 8}));
       }},
      {48, static_cast<RoutingOpType>(40), [](WireWriter& w) { w.S16(5).Buf2({1, 2}); },
       [](RoutingOp* op) { EXPECT_EQ(As<RoutingPeerDataOp>(op)->data->length(), 2u); }},
      {57, static_cast<RoutingOpType>(48), [](WireWriter& w) { w.WStr2(u"alert"); },
       [](RoutingOp* op) { EXPECT_EQ(As<RoutingServerAlertOp>(op)->text, u"alert"); }},
      {58, static_cast<RoutingOpType>(49), [](WireWriter&) {},
       [](RoutingOp* op) { As<RoutingServerShutdownAbortedOp>(op); }},
      {59, static_cast<RoutingOpType>(50), [](WireWriter& w) { w.WStr2(u"bye").U32(60); },
       [](RoutingOp* op) {
         auto* m = As<RoutingServerShutdownStartedOp>(op);
         EXPECT_EQ(m->text, u"bye");
         EXPECT_EQ(m->value, 60u);
       }},
      {69, static_cast<RoutingOpType>(58), [](WireWriter& w) { w.S16(-1).U8(1).WStr2(u"spam").U32(600); },
       [](RoutingOp* op) {
         auto* m = As<RoutingYouWereBannedOp>(op);
         EXPECT_EQ(m->groupId, -1);
         EXPECT_TRUE(m->on);
         EXPECT_EQ(m->reason, u"spam");
         EXPECT_EQ(m->seconds, 600);
       }},
      {70, static_cast<RoutingOpType>(59), [](WireWriter& w) { w.S16(2).U8(0).WStr2(u"").U32(0); },
       [](RoutingOp* op) {
         auto* m = As<RoutingYouWereMutedOp>(op);
         EXPECT_FALSE(m->on);
         EXPECT_EQ(m->groupId, 2);
       }},
      {71, static_cast<RoutingOpType>(30), [](WireWriter& w) { w.S16(2).S16(14); },
       [](RoutingOp* op) { EXPECT_EQ(As<RoutingGroupMemberCountOp>(op)->memberCount, 14); }},
  };
  // Returns the shared table by reference, so callers never copy the 26 cases.
  return cases;
}

// Each test gets a fresh connection that is never connected. Messages are handed to it through
// Deliver, and TearDown disposes it.
class PushedTest : public ::testing::Test {
 protected:
  void TearDown() override { connection_->Dispose(); }
  SmartPtr<RoutingConnection> connection_ = new RoutingConnection();
};

TEST_F(PushedTest, EveryPushedCodeParsesToItsTypeAndFields) {
  // Pinning the count at 26 keeps this table in step with the 26 codes that CreatePushedOp accepts
  // below.
  ASSERT_EQ(Cases().size(), 26u);
  for (const PushedCase& c : Cases()) {
    SCOPED_TRACE(testing::Message() << "code " << int{c.code});
    SmartPtr<Recorder> recorder = new Recorder();
    connection_->SetDefaultCompletion(c.type, recorder);
    WireWriter message = Msg(c.code);
    c.payload(message);
    Deliver(connection_, message);
    // The count is checked right after Deliver with no waiting, so the pushed op must complete
    // before Deliver returns.
    ASSERT_EQ(recorder->Count(), 1u);
    RoutingOp* op = static_cast<RoutingOp*>(recorder->At(0).op.get());
    EXPECT_EQ(recorder->At(0).status, QS_Success);
    EXPECT_EQ(op->GetType(), c.type);
    c.check(op);
    // Pushed operations answer no request, so parsing one must leave nothing pending.
    EXPECT_EQ(connection_->PendingCount(), 0u);
  }
}

TEST_F(PushedTest, ACutPayloadEndsWithUnpackFailure) {
  for (const PushedCase& c : Cases()) {
    WireWriter message = Msg(c.code);
    c.payload(message);
    // Three bytes is what Msg writes for the code alone. Only the empty-payload shutdown-aborted
    // case hits this and is skipped.
    if (message.Data().size() == 3) continue;  // nothing to cut
    SCOPED_TRACE(testing::Message() << "code " << int{c.code});
    // Dropping the last byte cuts whatever field ends the payload. Every such case must end with
    // QS_RoutingOp_ReplyUnpackFailure rather than succeed with partial fields.
    message.Data().pop_back();
    SmartPtr<Recorder> recorder = new Recorder();
    connection_->SetDefaultCompletion(c.type, recorder);
    Deliver(connection_, message);
    ASSERT_EQ(recorder->Count(), 1u);
    EXPECT_EQ(recorder->At(0).status, QS_RoutingOp_ReplyUnpackFailure);
  }
}

TEST_F(PushedTest, OnlyPushedCodesMakeOperations) {
  int made = 0;
  // Probes every byte value. Exactly the 26 codes in the table yield an operation.
  for (int code = 0; code < 256; ++code) {
    if (SmartPtr<RoutingOp> op = connection_->CreatePushedOp(static_cast<uint8_t>(code))) ++made;
  }
  EXPECT_EQ(made, 26);
  // Code 66 is the reply code the frames test's peer sends, so it makes no pushed operation.
  // Neither does 41.
  EXPECT_FALSE(connection_->CreatePushedOp(66));
  EXPECT_FALSE(connection_->CreatePushedOp(41));
}

TEST_F(PushedTest, AJoinedGroupWithoutFieldsKeepsOnlyIdsAndMemberFlags) {
  SmartPtr<Recorder> recorder = new Recorder();
  connection_->SetDefaultCompletion(kRoutingClientJoinedGroup, recorder);
  // With a leading 0 the payload stops after the member flags. Parsing still succeeds, leaving
  // hasFlags false and the name empty.
  Deliver(connection_, Msg(7).U8(0).S16(2).S16(5).U8(1));
  ASSERT_EQ(recorder->StatusAt(0), QS_Success);
  auto* m = static_cast<RoutingClientJoinedGroupOp*>(recorder->At(0).op.get());
  EXPECT_FALSE(m->hasFlags);
  EXPECT_TRUE(m->clientName.empty());
}

}  // namespace
