// Every chat request of Lobbylink ends with the time-out within the call
// limit, whether its server never answers or keeps it waiting with interim
// replies; a late answer changes nothing, and chat goes on afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "kit/status.h"
#include "matchmaker/matchmaker.h"
#include "platform/settings.h"
#include "tests/matchmaker/chat_fixture.h"
#include "tests/peers/chat_wire.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kLimitMs = 4000;
// Generous: the limit itself is what the test is about, not the speed of
// a busy machine.
constexpr int kMarginMs = 20000;
// How often a stalling server repeats its interim reply: well inside the
// silence limit, so only the call limit can end the request.
constexpr int kInterimEveryMs = 300;

enum class Request { kChatServerList, kChatServerJoin, kRoomJoin, kRoomCreate };
enum class Stall {
  kSilentDirectory,  // the directory server never answers the listing
  kSilentHandshake,  // the chat server never answers the authentication
  kSilentChat,       // the chat server never answers the request of `code`
  kInterimChat,      // it answers that request only with its first reply, again and again
};

struct LimitCase {
  const char* name;
  Request request;
  Stall stall;
  uint8_t code;
  // kInterimChat: the status the repeated reply carries (0: its own).
  int16_t interimStatus;
  // The failure line, formatted with the status's name and number.
  const char* line;
  // The late replies arrive while a join of another room awaits its own.
  bool lateBeforeAnotherJoin = false;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ChatCallLimitTest : public mmtest::ChatTest, public ::testing::WithParamInterface<LimitCase> {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    hall_ = chat_->AddGroup(u"Hall");
    den_ = chat_->AddGroup(u"Den");
    ann_ = chat_->AddPlayer(u"Ann");
    ASSERT_TRUE(chat_->PlayerJoin(ann_, hall_));
    ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  }
  void TearDown() override {
    platform::ClearSettingOverride("QAV_CALL_LIMIT_MS");
    ChatTest::TearDown();
  }

  void StallServers(const LimitCase& c) {
    switch (c.stall) {
      case Stall::kSilentDirectory:
        dir_->Script({peers::DirFault::kSilence, 0, 0, 1});
        break;
      case Stall::kSilentHandshake: {
        peers::ServiceScript script;
        script.fault = peers::ServiceFault::kSilence;
        chat_->SetServiceScript(script);
        break;
      }
      case Stall::kSilentChat:
        chat_->AddFault({peers::ChatFault::kSilence, c.code});
        break;
      case Stall::kInterimChat: {
        peers::ChatFaultStep step{peers::ChatFault::kRepeatFirst, c.code, c.interimStatus};
        step.intervalMs = kInterimEveryMs;
        chat_->AddFault(step);
        break;
      }
    }
  }

  void StartRequest(Request request) {
    switch (request) {
      case Request::kChatServerList:
        ASSERT_EQ(1, matchmaker_chatserver_list_get(&list_, &count_));
        break;
      case Request::kChatServerJoin: {
        matchmaker_chatserver server = ChatServerRecord();
        ASSERT_EQ(1, matchmaker_chatserver_join(&server));
        break;
      }
      case Request::kRoomJoin: {
        matchmaker_chatroom room = {};
        room.group_id = static_cast<uint16_t>(den_);
        ASSERT_EQ(1, matchmaker_chatroom_join(&room, nullptr));
        break;
      }
      case Request::kRoomCreate:
        ASSERT_EQ(1, matchmaker_chatroom_create("Attic", nullptr));
        break;
    }
  }

  // Pings while the request runs, up to timeoutMs.
  static int PingWhilePending(int timeoutMs) {
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    int result;
    do {
      result = matchmaker_ping();
    } while (result == 2 && steady_clock::now() < deadline);
    return result;
  }

  // Starts a join of the hall whose replies the server keeps until
  // ReleaseHeld, behind what it kept before.
  void StartHeldHallJoin() {
    chat_->AddFault({peers::ChatFault::kHold, peers::chat::kJoinGroup});
    const size_t joins = chat_->ReceivedCount(peers::chat::kJoinGroup);
    matchmaker_chatroom room = {};
    room.group_id = static_cast<uint16_t>(hall_);
    ASSERT_EQ(1, matchmaker_chatroom_join(&room, nullptr));
    ASSERT_TRUE(chat_->WaitForReceived(peers::chat::kJoinGroup, joins + 1));
  }

  static std::vector<std::string> Members() {
    matchmaker_member* list = nullptr;
    int count = 0;
    EXPECT_EQ(1, matchmaker_chatroom_members_get(&list, &count));
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.emplace_back(list[i].name);
    matchmaker_chatroom_members_free(list);
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string TimedOutLine(const char* format) {
    char line[256];
    std::snprintf(line, sizeof line, format, QAVAPI::StatusToString(QAVAPI::QS_TimedOut), QAVAPI::QS_TimedOut);
    return line;
  }

  int16_t hall_ = 0;
  int16_t den_ = 0;
  uint16_t ann_ = 0;
  // Written by the failed listing.
  matchmaker_chatserver unwritten_ = {};
  matchmaker_chatserver* list_ = &unwritten_;
  int count_ = -1;
};

TEST_P(ChatCallLimitTest, EndsWithTheTimeOutWithinTheCallLimit) {
  const LimitCase& c = GetParam();
  const bool inRoomRequest = c.request == Request::kRoomJoin || c.request == Request::kRoomCreate;
  if (inRoomRequest) {
    ASSERT_NO_FATAL_FAILURE(JoinChatServer());
  }
  StallServers(c);
  lines_.Take();
  platform::SetSettingOverride("QAV_CALL_LIMIT_MS", std::to_string(kLimitMs));
  const auto start = steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(StartRequest(c.request));
  const int result = PingWhilePending(kLimitMs + kMarginMs);
  const auto waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  platform::ClearSettingOverride("QAV_CALL_LIMIT_MS");

  EXPECT_EQ(1, result) << "after " << waited.count() << " ms";
  EXPECT_LT(waited.count(), kLimitMs + kMarginMs);
  EXPECT_EQ(std::vector<std::string>{TimedOutLine(c.line)}, lines_.TakeInterfaceLines());
  if (c.stall == Stall::kInterimChat) {
    EXPECT_GE(chat_->RepeatsSent(), 2u) << "the request was kept waiting";
  }
  if (c.request == Request::kChatServerList) {
    EXPECT_EQ(nullptr, list_);
    EXPECT_EQ(0, count_);
  }

  // The servers come back; what they kept back arrives late.
  dir_->Script({});
  chat_->SetServiceScript({});
  if (c.lateBeforeAnotherJoin) {
    ASSERT_NO_FATAL_FAILURE(StartHeldHallJoin());
  }
  chat_->ReleaseHeld();
  if (c.lateBeforeAnotherJoin) {
    // The join of the hall ends with its own replies, not the den's.
    ASSERT_EQ(0, Settle());
    matchmaker_chatroom room = {};
    ASSERT_EQ(1, matchmaker_chatroom_get(&room));
    EXPECT_EQ(hall_, room.group_id);
    EXPECT_EQ((std::vector<std::string>{"Ann", mmtest::kPlayer}), Members());
  } else if (inRoomRequest) {
    // Whisper a marker behind the late replies: once it is in, they have
    // been dispatched, and they made no room the current one.
    mmtest::ChatTest::EventsBefore(ann_);
    EXPECT_EQ(0, matchmaker_ping());
    EXPECT_EQ(0, matchmaker_chatroom_get(nullptr));
    EXPECT_EQ(0, matchmaker_chatroom_mesg("hello?"));
  } else {
    if (c.request == Request::kChatServerList) {
      ASSERT_EQ(1, matchmaker_chatserver_list_get(&list_, &count_));
      ASSERT_EQ(0, Settle());
      EXPECT_EQ(1, count_);
      matchmaker_chatserver_list_free(list_);
    }
    ASSERT_NO_FATAL_FAILURE(JoinChatServer());
  }
  ASSERT_NO_FATAL_FAILURE(JoinRoom(hall_));
  matchmaker_chatroom room = {};
  ASSERT_EQ(1, matchmaker_chatroom_get(&room));
  EXPECT_EQ(hall_, room.group_id);
  mmtest::EventLog::Get().Clear();
  ASSERT_TRUE(chat_->PlayerSay(ann_, hall_, u"still here"));
  EXPECT_TRUE(PingForEvents(1));
  EXPECT_EQ(std::vector<std::string>{"chat Ann: still here"}, mmtest::EventLog::Get().Events());
}

using peers::chat::kCreateGroup;
using peers::chat::kGetGroupList;
using peers::chat::kJoinGroup;
using peers::chat::kRegisterClient;

constexpr int16_t kJoinPending = -2541;

INSTANTIATE_TEST_SUITE_P(
    Requests, ChatCallLimitTest,
    ::testing::Values(
        LimitCase{"ChatServerListUnanswered", Request::kChatServerList, Stall::kSilentDirectory, 0, 0,
                  "MM: Could not get ChatServer list (%s/%d)\n"},
        LimitCase{"ChatServerHandshakeUnanswered", Request::kChatServerJoin, Stall::kSilentHandshake, 0, 0,
                  "MM: Could not join ChatServer (%s/%d)\n"},
        LimitCase{"RegistrationUnanswered", Request::kChatServerJoin, Stall::kSilentChat, kRegisterClient, 0,
                  "MM: Could not register routing client. (%s/%d)\n"},
        LimitCase{"RoomListUnanswered", Request::kChatServerJoin, Stall::kSilentChat, kGetGroupList, 0,
                  "MM: Could not register routing client. (%s/%d)\n"},
        LimitCase{"RoomJoinUnanswered", Request::kRoomJoin, Stall::kSilentChat, kJoinGroup, 0,
                  "MM: Could not join room. (%s/%d)\n"},
        LimitCase{"RoomJoinAnsweredOnlyPending", Request::kRoomJoin, Stall::kInterimChat, kJoinGroup, kJoinPending,
                  "MM: Could not join room. (%s/%d)\n"},
        LimitCase{"RoomJoinAnsweredOnlyPendingThenAnotherRoom", Request::kRoomJoin, Stall::kInterimChat, kJoinGroup,
                  kJoinPending, "MM: Could not join room. (%s/%d)\n", true},
        LimitCase{"RoomCreateUnanswered", Request::kRoomCreate, Stall::kSilentChat, kCreateGroup, 0,
                  "MM: Could not great chatroom. (%s/%d)\n"},
        LimitCase{"RoomCreateAnsweredOnlyCreated", Request::kRoomCreate, Stall::kInterimChat, kCreateGroup, 0,
                  "MM: Could not great chatroom. (%s/%d)\n"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
