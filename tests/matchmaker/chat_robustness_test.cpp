// The chat connection under a server that goes away, and shutdown with
// chat still running.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "matchmaker/matchmaker.h"
#include "platform/settings.h"
#include "tests/matchmaker/chat_fixture.h"

namespace {

class ChatRobustnessTest : public mmtest::ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    hall_ = chat_->AddGroup(u"Hall");
    ann_ = chat_->AddPlayer(u"Ann");
    ASSERT_TRUE(chat_->PlayerJoin(ann_, hall_));
    ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
    ASSERT_NO_FATAL_FAILURE(JoinChatServer());
    ASSERT_NO_FATAL_FAILURE(JoinRoom(hall_));
  }
  // One frame of a game that uses every chat export.
  static bool ChatFrame() {
    matchmaker_ping();
    matchmaker_chatroom* rooms = nullptr;
    int roomCount = 0;
    int connected = matchmaker_chatroom_list_get(&rooms, &roomCount);
    matchmaker_chatroom_list_free(rooms);
    matchmaker_member* members = nullptr;
    int memberCount = 0;
    matchmaker_chatroom_members_get(&members, &memberCount);
    matchmaker_chatroom_members_free(members);
    matchmaker_chatroom_mesg("still there?");
    matchmaker_chatroom_get(nullptr);
    return connected != 0;
  }

  int16_t hall_ = 0;
  uint16_t ann_ = 0;
};

TEST_F(ChatRobustnessTest, ServerClosingWhileTheGameUsesTheExports) {
  std::thread talker([&] {
    for (int i = 0; i < 200; ++i) chat_->PlayerSay(ann_, hall_, u"chatter");
    chat_->CloseSessions();
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool connected = true;
  while (connected && std::chrono::steady_clock::now() < deadline) connected = ChatFrame();
  talker.join();
  EXPECT_FALSE(connected) << "the closed connection was dropped";
  // Whatever was still pending has ended.
  ASSERT_TRUE(PingUntil([] { return matchmaker_ping() == 0; }));
  matchmaker_chatroom room = {};
  room.group_id = hall_;
  EXPECT_EQ(0, matchmaker_chatroom_join(&room, nullptr));
  EXPECT_EQ(1, matchmaker_chatroom_get(nullptr)) << "the room id is kept";
  EXPECT_EQ(0, matchmaker_chatroom_mesg("anyone?"));
  // And the game can come back.
  ASSERT_NO_FATAL_FAILURE(JoinChatServer());
  ASSERT_NO_FATAL_FAILURE(JoinRoom(hall_));
  // The server may still be relaying the old session's last lines to the
  // room, so Ann's line is looked for among the events, not as the last.
  mmtest::EventLog::Get().Clear();
  ASSERT_TRUE(chat_->PlayerSay(ann_, hall_, u"welcome back"));
  ASSERT_TRUE(PingUntil([] {
    std::vector<std::string> events = mmtest::EventLog::Get().Events();
    return std::find(events.begin(), events.end(), "chat Ann: welcome back") != events.end();
  }));
}

TEST_F(ChatRobustnessTest, ExitWithARoomAndQueuedEvents) {
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(chat_->PlayerSay(ann_, hall_, u"queued"));
  // A pending room join as well.
  matchmaker_chatroom room = {};
  room.group_id = chat_->AddGroup(u"Den");
  chat_->AddFault({peers::ChatFault::kSilence, peers::chat::kJoinGroup});
  chat_->ClearReceived();
  ASSERT_EQ(1, matchmaker_chatroom_join(&room, nullptr));
  ASSERT_TRUE(chat_->WaitForReceived(peers::chat::kJoinGroup, 1));
  mmtest::EventLog::Get().Clear();
  matchmaker_exit();
  EXPECT_EQ(0, matchmaker_is_active());
  EXPECT_TRUE(mmtest::EventLog::Get().Events().empty());
  EXPECT_TRUE(chat_->WaitForOpenSessions(0));
  // A new run starts without a chat connection or a room.
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  EXPECT_EQ(0, matchmaker_chatroom_get(nullptr));
  matchmaker_chatroom* rooms = nullptr;
  int count = 0;
  EXPECT_EQ(0, matchmaker_chatroom_list_get(&rooms, &count));
}

// A room join the server never answers fails with the time-out once no
// reply of its own came for the silence limit (made small here), although
// the room keeps chatting meanwhile; the connection stays up.
TEST_F(ChatRobustnessTest, AnUnansweredRoomJoinFailsWithTheTimeOutWhileTheRoomChats) {
  platform::SetSettingOverride("QAV_SILENCE_LIMIT_MS", "500");
  matchmaker_chatroom room = {};
  room.group_id = chat_->AddGroup(u"Den");
  chat_->AddFault({peers::ChatFault::kSilence, peers::chat::kJoinGroup});
  chat_->StartChatter(hall_, 100);
  lines_.Take();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(1, matchmaker_chatroom_join(&room, nullptr));
  const int result = Settle();
  const auto waited = std::chrono::steady_clock::now() - start;
  platform::ClearSettingOverride("QAV_SILENCE_LIMIT_MS");
  EXPECT_EQ(1, result);
  EXPECT_LT(waited, std::chrono::seconds(10));
  const std::vector<std::string> lines = lines_.TakeInterfaceLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("(QS_TimedOut/100001)")) << lines[0];
  mmtest::EventLog::Get().Clear();
  ASSERT_TRUE(chat_->PlayerSay(ann_, hall_, u"still here"));
  EXPECT_TRUE(PingUntil([] {
    std::vector<std::string> events = mmtest::EventLog::Get().Events();
    return std::find(events.begin(), events.end(), "chat Ann: still here") != events.end();
  }));
}

}  // namespace
