// A chat server that answers in order but late: from one room request on,
// everything it sends the game (replies and pushes alike) comes only after
// the requests have timed out. Whatever the late replies were, once the
// game has read them it is in no room it was not told it joined, and never
// in one the server removed or took it out of; a reply without its member
// list leaves later joins of that room working; a late reply that comes
// after its stand-in has gone is not taken for the next request's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/status.h"
#include "platform/settings.h"
#include "tests/matchmaker/room_request_fixture.h"
#include "tests/peers/chat_wire.h"

namespace {

using Lines = std::vector<std::string>;
using mmtest::Code;
using mmtest::kShortLimitMs;
using mmtest::RoomRequest;
using peers::ChatFault;
namespace chat = peers::chat;

constexpr int kNoSuchGroup = -2520, kBadPassword = -2524, kBanned = -2507;
constexpr const char* kRefused = "nowhere: refused";

// Loft: a room of the server's, where Bo is.
class LateStreamTest : public mmtest::RoomRequestTest {
 protected:
  void SetUp() override {
    RoomRequestTest::SetUp();
    loft_ = chat_->AddGroup(u"Loft");
    const uint16_t bo = chat_->AddPlayer(u"Bo");
    ASSERT_TRUE(chat_->PlayerJoin(bo, loft_));
    // The game has heard of Loft.
    EventsBefore(ann_);
  }

  // Runs the request while another thread lets go of what the server keeps
  // back once the request has reached it.
  int RunThenRelease(const RoomRequest& request, int16_t room) {
    const size_t sent = chat_->ReceivedCount(Code(request)) + 1;
    bool released = false;
    std::thread server([&] {
      if (!chat_->WaitForReceived(Code(request), sent)) return;
      chat_->ReleaseHeld();
      released = true;
    });
    const int result = request.create ? Run(request) : Join(room, request.password);
    server.join();
    EXPECT_TRUE(released) << "the request never reached the server";
    return result;
  }

  // Runs a request that is to time out.
  void TimesOut(const RoomRequest& request) {
    SCOPED_TRACE(request.room);
    const size_t sent = chat_->ReceivedCount(Code(request)) + 1;
    platform::SetSettingOverride("QAV_CALL_LIMIT_MS", kShortLimitMs);
    EXPECT_EQ(0, Run(request));
    platform::ClearSettingOverride("QAV_CALL_LIMIT_MS");
    EXPECT_EQ(Lines{FailedLine(request, QAVAPI::QS_TimedOut)}, lines_.TakeInterfaceLines());
    EXPECT_TRUE(chat_->WaitForReceived(Code(request), sent));
  }

  // A create of Attic that times out, whose room the server then removes.
  void TimesOutAndGoes(int16_t& removed) {
    ASSERT_NO_FATAL_FAILURE(TimesOut({true, "Attic", nullptr}));
    removed = RoomId("Attic");
    ASSERT_NE(-1, removed);
    chat_->RemoveGroup(removed);
  }

  // Once a create of Attic after that one was told ok: the game is in the
  // new Attic, where its lines go, and the server lists the player there
  // alone.
  void InTheNewAtticAlone(int16_t removed) {
    EXPECT_EQ(Lines{}, lines_.TakeInterfaceLines());
    const int16_t own = RoomId("Attic");
    ASSERT_NE(-1, own);
    ASSERT_NE(removed, own);
    EventsBefore(ann_);
    EXPECT_EQ(Seen(own), CurrentRoom());
    EXPECT_EQ(Lines{"Attic"}, LineGoesTo());
    EXPECT_EQ(std::vector<std::string>{"Attic"}, ServerRooms());
  }

  int16_t loft_ = -1;
};

enum class ServerDoes { kNothing, kRemove, kKick };

struct StreamCase {
  const char* name;
  std::vector<RoomRequest> granted;  // answered at once
  // Each times out; the server keeps everything back from the first one's
  // replies on.
  std::vector<RoomRequest> held;
  ServerDoes then;  // to Loft, once the held requests reached the server
  RoomRequest last;
  bool lastUnanswered;
  std::vector<int> lastMayBeTold;  // 0 for ok, or a failure status
  std::vector<std::string> serverRooms;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class LateStreamCaseTest : public LateStreamTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(LateStreamCaseTest, TheGameEndsInNoRoomItWasNotToldItJoined) {
  const StreamCase& c = GetParam();
  for (const RoomRequest& request : c.granted) {
    SCOPED_TRACE(request.room);
    ASSERT_EQ(1, Run(request));
    EXPECT_EQ(Lines{}, lines_.TakeInterfaceLines());
  }
  chat_->AddFault({ChatFault::kHoldStream, Code(c.held.front())});
  for (const RoomRequest& request : c.held) ASSERT_NO_FATAL_FAILURE(TimesOut(request));
  // Its id, for a room the server may remove.
  const int16_t room = c.last.create ? -1 : RoomId(c.last.room);
  if (c.then == ServerDoes::kRemove) chat_->RemoveGroup(loft_);
  if (c.then == ServerDoes::kKick) {
    ASSERT_TRUE(chat_->Kick(OwnId(), loft_));
  }

  if (c.lastUnanswered) {
    chat_->AddFault({ChatFault::kSilence, Code(c.last)});
    platform::SetSettingOverride("QAV_CALL_LIMIT_MS", kShortLimitMs);
  }
  const int result = RunThenRelease(c.last, room);
  platform::ClearSettingOverride("QAV_CALL_LIMIT_MS");
  const Lines lines = lines_.TakeInterfaceLines();
  if (result == 1) {
    EXPECT_TRUE(std::count(c.lastMayBeTold.begin(), c.lastMayBeTold.end(), 0) != 0) << "told ok";
    EXPECT_EQ(Lines{}, lines);
  } else {
    bool expected = false;
    for (int status : c.lastMayBeTold) {
      expected = expected || (status != 0 && lines == Lines{FailedLine(c.last, static_cast<QAVAPI::KitStatus>(status))});
    }
    EXPECT_TRUE(expected) << "told: " << (lines.empty() ? std::string("nothing") : lines.front());
  }

  EventsBefore(ann_);
  EXPECT_EQ(-1, CurrentRoom());
  EXPECT_EQ(Lines{kRefused}, LineGoesTo());
  EXPECT_EQ(c.serverRooms, ServerRooms());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateStreamCaseTest,
    ::testing::Values(
        StreamCase{"RefusedJoinAfterALateJoinAndCreate",
                   {{false, "Den", "key"}},
                   {{false, "Den", "key"}, {true, "Attic", nullptr}},
                   ServerDoes::kNothing,
                   {false, "Den", "wrong"},
                   false,
                   {kBadPassword},
                   {"Attic"}},
        StreamCase{"UnansweredJoinAfterALateJoinAndCreate",
                   {{false, "Den", "key"}},
                   {{false, "Den", "key"}, {true, "Attic", nullptr}},
                   ServerDoes::kNothing,
                   {false, "Den", "wrong"},
                   true,
                   {QAVAPI::QS_TimedOut},
                   {"Attic"}},
        StreamCase{"RejoinOfARoomRemovedAfterALateGrant",
                   {},
                   {{false, "Loft", nullptr}},
                   ServerDoes::kRemove,
                   {false, "Loft", nullptr},
                   false,
                   {0, kNoSuchGroup},
                   {}},
        StreamCase{"RejoinAfterAKickBehindALateGrant",
                   {},
                   {{false, "Loft", nullptr}},
                   ServerDoes::kKick,
                   {false, "Loft", nullptr},
                   false,
                   {0, kBanned},
                   {}}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// The replies of a create that timed out come after its stand-in has gone:
// the next create is not taken in by them.
TEST_F(LateStreamTest, ACreateAfterALateCreatePastItsStandInGetsItsOwnRoom) {
  platform::SetSettingOverride("QAV_SILENCE_LIMIT_MS", "500");
  chat_->AddFault({ChatFault::kHoldStream, chat::kCreateGroup});
  ASSERT_NO_FATAL_FAILURE(TimesOut({true, "Attic", nullptr}));
  // Well past the stand-in's time, the longer of the two limits.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  EXPECT_EQ(1, RunThenRelease({true, "Cellar", nullptr}, -1));
  EXPECT_EQ(Lines{}, lines_.TakeInterfaceLines());
  const int16_t cellar = RoomId("Cellar");
  EXPECT_EQ(Seen(cellar), CurrentRoom());
  EXPECT_TRUE(chat_->WaitForMember(cellar, OwnId(), true));
  EXPECT_EQ(Lines{"Cellar"}, LineGoesTo());
}

// A server that grants a request but never sends the rest of its answer
// (a join's member list, a create's join): the request times out, and the
// next joins of that room each end with their own answer.
struct CutAnswerCase {
  const char* name;
  RoomRequest cut;
  RoomRequest rejoin;
};

void PrintTo(const CutAnswerCase& c, std::ostream* os) { *os << c.name; }

class CutAnswerTest : public LateStreamTest, public ::testing::WithParamInterface<CutAnswerCase> {};

TEST_P(CutAnswerTest, LaterJoinsOfTheRoomSucceed) {
  const CutAnswerCase& c = GetParam();
  chat_->AddFault({ChatFault::kDropRest, Code(c.cut)});
  ASSERT_NO_FATAL_FAILURE(TimesOut(c.cut));
  // Only a bound: the answers come at once.
  platform::SetSettingOverride("QAV_CALL_LIMIT_MS", "5000");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(1, Run(c.rejoin));
    EXPECT_EQ(Lines{}, lines_.TakeInterfaceLines());
    EXPECT_EQ(Seen(RoomId(c.rejoin.room)), CurrentRoom());
    EXPECT_EQ(Lines{c.rejoin.room}, LineGoesTo());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CutAnswerTest,
                         ::testing::Values(CutAnswerCase{"JoinWithoutItsMemberList", {false, "Den", "key"},
                                                         {false, "Den", "key"}},
                                           CutAnswerCase{"CreateWithoutItsJoin", {true, "Attic", nullptr},
                                                         {false, "Attic", nullptr}}),
                         [](const ::testing::TestParamInfo<CutAnswerCase>& info) {
                           return std::string(info.param.name);
                         });

// Requests that time out because the server never answers them, or never
// sends the rest of a grant, then one it grants at once: that one is told
// ok, whatever lies between, and the game is in its room.
struct GrantedAfterCase {
  const char* name;
  // Each times out: the server never answers it (kSilence) or drops the
  // rest of its answer (kDropRest).
  std::vector<std::pair<RoomRequest, ChatFault>> timedOut;
  RoomRequest last;
  int tries;  // of the last request
};

void PrintTo(const GrantedAfterCase& c, std::ostream* os) { *os << c.name; }

class GrantedAfterTest : public LateStreamTest, public ::testing::WithParamInterface<GrantedAfterCase> {};

TEST_P(GrantedAfterTest, TheGrantedRequestIsToldOk) {
  const GrantedAfterCase& c = GetParam();
  for (const auto& [request, fault] : c.timedOut) {
    chat_->AddFault({fault, Code(request)});
    ASSERT_NO_FATAL_FAILURE(TimesOut(request));
  }
  // Only a bound: the answers come at once.
  platform::SetSettingOverride("QAV_CALL_LIMIT_MS", "5000");
  for (int i = 0; i < c.tries; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(1, Run(c.last));
    EXPECT_EQ(Lines{}, lines_.TakeInterfaceLines());
    EXPECT_EQ(Seen(RoomId(c.last.room)), CurrentRoom());
    EXPECT_EQ(Lines{c.last.room}, LineGoesTo());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrantedAfterTest,
    ::testing::Values(
        GrantedAfterCase{"JoinPastAnUnansweredJoinOfAnotherRoom",
                         {{{false, "Den", "key"}, ChatFault::kSilence}, {{false, "Hall", nullptr}, ChatFault::kSilence}},
                         {false, "Den", "key"},
                         1},
        GrantedAfterCase{"JoinPastAnUnansweredCreate",
                         {{{false, "Den", "key"}, ChatFault::kSilence}, {{true, "Attic", nullptr}, ChatFault::kSilence}},
                         {false, "Den", "key"},
                         1},
        GrantedAfterCase{"JoinPastAJoinOfARoomThatDoesNotExist",
                         {{{false, "Den", "key"}, ChatFault::kSilence}, {{false, "Nowhere", nullptr}, ChatFault::kSilence}},
                         {false, "Den", "key"},
                         1},
        GrantedAfterCase{"JoinsPastALostMemberList",
                         {{{false, "Den", "key"}, ChatFault::kSilence}, {{false, "Den", "key"}, ChatFault::kDropRest}},
                         {false, "Den", "key"},
                         3},
        GrantedAfterCase{"CreatePastAnUnansweredCreateOfAnotherName",
                         {{{true, "Cellar", nullptr}, ChatFault::kSilence}, {{true, "Attic", nullptr}, ChatFault::kSilence}},
                         {true, "Cellar", nullptr},
                         1}),
    [](const ::testing::TestParamInfo<GrantedAfterCase>& info) { return std::string(info.param.name); });

// A create that timed out, whose room the server then removed, and a
// create of the same name: the first one's late grant reaches the second
// before the removal does, but the game ends in the room the server made
// for the second, where lines go.
TEST_F(LateStreamTest, ACreateRetriedAfterItsFirstRoomWasRemovedEndsInItsOwnRoom) {
  chat_->AddFault({ChatFault::kHoldStream, chat::kCreateGroup});
  int16_t removed = -1;
  ASSERT_NO_FATAL_FAILURE(TimesOutAndGoes(removed));
  EXPECT_EQ(1, RunThenRelease({true, "Attic", nullptr}, -1));
  InTheNewAtticAlone(removed);
}

// The same, with the second create's own grant coming after the first
// one's stand-in would have had its time: the second create could still
// have waited for it, so the game still ends in its room.
TEST_F(LateStreamTest, ACreateRetriedEndsInItsOwnRoomWhenItsGrantComesPastTheFirstsTime) {
  // The first create's stand-in waits 3 s from its end; its grant comes at
  // 2 s, and the second's 4 s after the second reached the server.
  platform::SetSettingOverride("QAV_SILENCE_LIMIT_MS", "3000");
  peers::ChatFaultStep first{ChatFault::kDelay, chat::kCreateGroup};
  first.delayMs = 2000;
  peers::ChatFaultStep second = first;
  second.delayMs = 4000;
  chat_->AddFault(first);
  chat_->AddFault(second);
  int16_t removed = -1;
  ASSERT_NO_FATAL_FAILURE(TimesOutAndGoes(removed));
  EXPECT_EQ(1, Run({true, "Attic", nullptr}));
  InTheNewAtticAlone(removed);
}

#ifndef MM_TEST_LOBBYHUB
// The game pings only once the library has read a join's grant and the
// removal of its room behind it: the room is gone by the time the game
// hears of the join.
TEST_F(LateStreamTest, AGrantReadTogetherWithItsRoomsRemovalLeavesNoRoom) {
  const size_t joins = chat_->ReceivedCount(chat::kJoinGroup) + 1;
  matchmaker_chatroom room = {};
  room.group_id = loft_;
  ASSERT_EQ(1, matchmaker_chatroom_join(&room, nullptr));
  ASSERT_TRUE(chat_->WaitForReceived(chat::kJoinGroup, joins));
  chat_->RemoveGroup(loft_);
  // The room list answers from what the connection has read, without a
  // ping; the removal came after the grant.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool listed = true;
  while (listed && std::chrono::steady_clock::now() < deadline) {
    matchmaker_chatroom* rooms = nullptr;
    int count = 0;
    ASSERT_EQ(1, matchmaker_chatroom_list_get(&rooms, &count));
    listed = std::any_of(rooms, rooms + count, [](const matchmaker_chatroom& r) { return r.name == std::string("Loft"); });
    matchmaker_chatroom_list_free(rooms);
    if (listed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(listed) << "the removal was never read";

  Settle();
  lines_.Take();
  EventsBefore(ann_);
  EXPECT_EQ(-1, CurrentRoom());
  EXPECT_EQ(Lines{kRefused}, LineGoesTo());
}

// A room joined by its id once the chat server has the registration, and
// before the game has pinged the rest of the chat-server join through:
// granted before the room list is read, the join still makes its room the
// current one, where lines go.
class EarlyJoinTest : public mmtest::RoomRequestTest {
 protected:
  // Logged in, and not yet on the chat server.
  void SetUp() override {
    ChatTest::SetUp();
    loft_ = chat_->AddGroup(u"Loft");
    ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  }
  int16_t loft_ = -1;
};

TEST_F(EarlyJoinTest, AJoinGrantedBeforeTheRoomListEntersItsRoom) {
  matchmaker_chatserver server = ChatServerRecord();
  ASSERT_EQ(1, matchmaker_chatserver_join(&server));
  ASSERT_TRUE(PingUntil([&] { return chat_->ReceivedCount(chat::kRegisterClient) != 0; }));
  // The room list comes only once the game has heard of the join.
  chat_->AddFault({ChatFault::kHold, chat::kGetGroupList});
  matchmaker_chatroom room = {};
  room.group_id = static_cast<uint16_t>(loft_);
  ASSERT_EQ(1, matchmaker_chatroom_join(&room, nullptr));
  ASSERT_TRUE(chat_->WaitForMember(loft_, OwnId(), true));
  EXPECT_TRUE(PingUntil([&] { return CurrentRoom() == loft_; }, 10000)) << "in room " << CurrentRoom();
  EXPECT_EQ(std::vector<std::string>{"Loft"}, LineGoesTo());
  chat_->ReleaseHeld();
  EXPECT_EQ(0, Settle());
  EXPECT_EQ(loft_, CurrentRoom());
  EXPECT_EQ(std::vector<std::string>{"Loft"}, LineGoesTo());
}

TEST_F(LateStreamTest, ARoomRemovedAfterTheGameHeardOfItsJoinIsLeft) {
  ASSERT_NO_FATAL_FAILURE(JoinRoom(loft_));
  EXPECT_EQ(loft_, CurrentRoom());
  chat_->RemoveGroup(loft_);
  EventsBefore(ann_);
  EXPECT_EQ(-1, CurrentRoom());
  EXPECT_EQ(Lines{kRefused}, LineGoesTo());
}
#endif

}  // namespace
