// Room requests whose chat server answers only after the call limit, or
// never, in either build: the replies still owed to a request that timed
// out are never taken by the game's next room request, which ends with its
// own, and the game is then in the room it asked for.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kit/status.h"
#include "platform/settings.h"
#include "tests/matchmaker/room_request_fixture.h"
#include "tests/peers/chat_wire.h"

namespace {

using Lines = std::vector<std::string>;
namespace chat = peers::chat;
using peers::ChatFault;

constexpr int16_t kJoinPending = -2541;
constexpr int16_t kNoSuchGroup = -2520;

using mmtest::kShortLimitMs;
using mmtest::RoomRequest;

struct LateCase {
  const char* name;
  // The request that times out, and how its server answers.
  RoomRequest first;
  peers::ChatFaultStep firstAnswer;
  // The next one and how its server answers. What was held back is let go
  // once the next request has reached the server and, with afterRepeat,
  // once the first one's interim reply has gone out again after that.
  RoomRequest next;
  peers::ChatFaultStep nextAnswer;
  bool afterRepeat;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

peers::ChatFaultStep Answer(ChatFault fault, uint8_t code, int16_t status = 0) {
  peers::ChatFaultStep step{fault, code, status};
  step.hold = true;      // kLaterStatus: those replies wait for the release too
  step.intervalMs = 50;  // kRepeatFirst
  return step;
}

using mmtest::Code;
using RoomRequestTest = mmtest::RoomRequestTest;

class LateRoomReplyTest : public RoomRequestTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateRoomReplyTest, TheNextRoomRequestEndsWithItsOwnReplies) {
  const LateCase& c = GetParam();
  const size_t firstSent = chat_->ReceivedCount(Code(c.first)) + 1;
  chat_->AddFault(c.firstAnswer);
  platform::SetSettingOverride("QAV_CALL_LIMIT_MS", kShortLimitMs);
  EXPECT_EQ(0, Run(c.first));
  platform::ClearSettingOverride("QAV_CALL_LIMIT_MS");
  EXPECT_EQ(Lines{FailedLine(c.first, QAVAPI::QS_TimedOut)}, lines_.TakeInterfaceLines());
  ASSERT_TRUE(chat_->WaitForReceived(Code(c.first), firstSent));

  const size_t nextSent = chat_->ReceivedCount(Code(c.next)) + 1;
  chat_->AddFault(c.nextAnswer);
  bool released = false;
  std::thread server([&] {
    if (!chat_->WaitForReceived(Code(c.next), nextSent)) return;
    if (c.afterRepeat) {
      const size_t repeats = chat_->RepeatsSent();
      if (!chat_->WaitUntil([&] { return chat_->RepeatsSent() > repeats; })) return;
    }
    chat_->ReleaseHeld();
    released = true;
  });
  const int result = Run(c.next);
  server.join();
  ASSERT_TRUE(released);
  EXPECT_EQ(1, result);
  EXPECT_EQ(Lines{}, lines_.TakeInterfaceLines());

  const int16_t room = RoomId(c.next.room);
  EXPECT_TRUE(chat_->WaitForMember(room, OwnId(), true));
  EXPECT_EQ(std::vector<std::string>{c.next.room}, LineGoesTo());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateRoomReplyTest,
    ::testing::Values(
        LateCase{"CreateAfterATimedOutCreate", {true, "Attic", nullptr}, Answer(ChatFault::kHold, chat::kCreateGroup),
                 {true, "Cellar", nullptr}, Answer(ChatFault::kHold, chat::kCreateGroup), false},
        LateCase{"JoinRetriedAfterATimedOutRefusal", {false, "Den", "wrong"},
                 Answer(ChatFault::kHold, chat::kJoinGroup), {false, "Den", "key"},
                 Answer(ChatFault::kHold, chat::kJoinGroup), false},
        LateCase{"CreateAfterAJoinKeptPending", {false, "Den", "key"},
                 Answer(ChatFault::kRepeatFirst, chat::kJoinGroup, kJoinPending), {true, "Attic", nullptr},
                 Answer(ChatFault::kHoldRest, chat::kCreateGroup), true},
        LateCase{"JoinAfterAJoinWhoseMemberListFails", {false, "Den", "key"},
                 Answer(ChatFault::kLaterStatus, chat::kJoinGroup, kNoSuchGroup), {false, "Hall", nullptr},
                 Answer(ChatFault::kHoldRest, chat::kJoinGroup), false}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

// A room request that its server never answers, then others that it
// grants at once: each of those ends with its own grant and the game is in
// its room, though the first one's stand-in is still waiting.
struct UnansweredCase {
  const char* name;
  RoomRequest unanswered;
  std::vector<RoomRequest> then;
};

void PrintTo(const UnansweredCase& c, std::ostream* os) { *os << c.name; }

class UnansweredRoomRequestTest : public RoomRequestTest, public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(UnansweredRoomRequestTest, EveryLaterGrantedRequestSucceeds) {
  const UnansweredCase& c = GetParam();
  const size_t sent = chat_->ReceivedCount(Code(c.unanswered)) + 1;
  chat_->AddFault({ChatFault::kSilence, Code(c.unanswered)});
  platform::SetSettingOverride("QAV_CALL_LIMIT_MS", kShortLimitMs);
  EXPECT_EQ(0, Run(c.unanswered));
  platform::ClearSettingOverride("QAV_CALL_LIMIT_MS");
  EXPECT_EQ(Lines{FailedLine(c.unanswered, QAVAPI::QS_TimedOut)}, lines_.TakeInterfaceLines());
  ASSERT_TRUE(chat_->WaitForReceived(Code(c.unanswered), sent));

  for (const RoomRequest& request : c.then) {
    SCOPED_TRACE(request.room);
    EXPECT_EQ(1, Run(request));
    EXPECT_EQ(Lines{}, lines_.TakeInterfaceLines());
    EXPECT_TRUE(chat_->WaitForMember(RoomId(request.room), OwnId(), true));
    EXPECT_EQ(std::vector<std::string>{request.room}, LineGoesTo());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnansweredRoomRequestTest,
    ::testing::Values(UnansweredCase{"JoinRetried",
                                     {false, "Den", "key"},
                                     {{false, "Den", "key"},
                                      {false, "Den", "key"},
                                      {false, "Den", "key"},
                                      {false, "Den", "key"}}},
                      UnansweredCase{"CreatesAfterIt",
                                     {true, "Attic", nullptr},
                                     {{true, "Cellar1", nullptr}, {true, "Cellar2", nullptr}, {true, "Cellar3", nullptr}}}),
    [](const ::testing::TestParamInfo<UnansweredCase>& info) { return std::string(info.param.name); });

}  // namespace
