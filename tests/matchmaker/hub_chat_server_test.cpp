// Lobbyhub's chat against the emulated chat server: the join connects,
// registers and reads the rooms before it returns; room join and create
// poll their requests; refusals and a server that closes while a request
// is polled end the call with 0, never a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kit/status.h"
#include "matchmaker/lobbyhub.h"
#include "tests/matchmaker/chat_fixture.h"
#include "tests/peers/chat_wire.h"

namespace {

using Lines = std::vector<std::string>;
namespace chat = peers::chat;

std::string StatusLine(const char* format, QAVAPI::KitStatus status) {
  char line[256];
  std::snprintf(line, sizeof line, format, QAVAPI::StatusToString(status), status);
  return line;
}

bool IsMember(peers::ChatServer& server, int16_t group, uint16_t client) {
  std::vector<uint16_t> members = server.Members(group);
  return std::find(members.begin(), members.end(), client) != members.end();
}

class HubChatServerTest : public mmtest::ChatTest {
 protected:
  // Closes every session once the server has received a request of code,
  // which the fault script leaves unanswered.
  std::thread CloseOnRequest(uint8_t code) {
    chat_->AddFault({peers::ChatFault::kSilence, code});
    return std::thread([this, code] {
      if (chat_->WaitForReceived(code, 1)) chat_->CloseSessions();
    });
  }
  // A call of the game after the client has seen the close drops the
  // connection: the calls that need one say so.
  void ExpectNoChatServer() {
    ASSERT_TRUE(PingUntil([] {
      matchmaker_chatroom* rooms = nullptr;
      int count = 0;
      if (matchmaker_chatroom_list_get(&rooms, &count) == 0) return true;
      matchmaker_chatroom_list_free(rooms);
      return false;
    }));
    lines_.Take();
    matchmaker_chatroom room = {};
    room.group_id = 1;
    EXPECT_EQ(0, matchmaker_chatroom_join(&room, nullptr));
    EXPECT_EQ(Lines{"MM: You are not part of a server.\n"}, lines_.TakeInterfaceLines());
  }
};

TEST_F(HubChatServerTest, JoinIsConnectedRegisteredAndHasTheRoomsWhenItReturns) {
  int16_t hall = chat_->AddGroup(u"Hall");
  uint16_t ann = chat_->AddPlayer(u"Ann");
  StartAndLogIn();
  matchmaker_chatserver server = ChatServerRecord();
  ASSERT_EQ(1, matchmaker_chatserver_join(&server));
  // No ping in between: everything happened inside the call.
  EXPECT_NE(0, OwnId());
  std::vector<peers::ChatReceived> received = chat_->Received();
  ASSERT_EQ(3u, received.size());
  EXPECT_EQ(chat::kSetClientFlags, received[0].code);
  EXPECT_EQ(chat::kRegisterClient, received[1].code);
  EXPECT_EQ(chat::kGetGroupList, received[2].code);
  matchmaker_chatroom* rooms = nullptr;
  int count = 0;
  ASSERT_EQ(1, matchmaker_chatroom_list_get(&rooms, &count));
  ASSERT_EQ(1, count);
  EXPECT_STREQ("Hall", rooms[0].name);
  EXPECT_EQ(hall, static_cast<int16_t>(rooms[0].group_id));
  matchmaker_chatroom_list_free(rooms);
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty());
  EXPECT_EQ(0, matchmaker_ping());

  // The event completions are in place: a room's members and lines arrive.
  JoinRoom(hall);
  ASSERT_TRUE(chat_->PlayerJoin(ann, hall));
  ASSERT_TRUE(chat_->PlayerSay(ann, hall, u"hello"));
  ASSERT_TRUE(PingForEvents(2));
  EXPECT_EQ((Lines{"joined Ann", "chat Ann: hello"}), mmtest::EventLog::Get().Events());
}

TEST_F(HubChatServerTest, RefusedRegistrationReturnsZeroAndKeepsTheConnection) {
  StartAndLogIn();
  chat_->AddFault({peers::ChatFault::kStatus, chat::kRegisterClient, -2001});
  matchmaker_chatserver server = ChatServerRecord();
  EXPECT_EQ(0, matchmaker_chatserver_join(&server));
  EXPECT_EQ(Lines{StatusLine("MM: Could not register routing client. (%s/%d)\n", -2001)},
            lines_.TakeInterfaceLines());
  // Still the current chat server: its (empty) room list answers.
  matchmaker_chatroom* rooms = reinterpret_cast<matchmaker_chatroom*>(0x1);
  int count = -1;
  EXPECT_EQ(1, matchmaker_chatroom_list_get(&rooms, &count));
  EXPECT_EQ(nullptr, rooms);
  EXPECT_EQ(0, count);
  EXPECT_EQ(1u, chat_->OpenSessions());
}

TEST_F(HubChatServerTest, RefusedRoomListStillJoins) {
  StartAndLogIn();
  chat_->AddFault({peers::ChatFault::kStatus, chat::kGetGroupList, -1999});
  matchmaker_chatserver server = ChatServerRecord();
  EXPECT_EQ(1, matchmaker_chatserver_join(&server));
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty());
  EXPECT_EQ(0, matchmaker_ping());
}

// The join polls with its own reference: the pump thread's close only marks
// the connection, the join ends with the request's status, and the game's
// next call drops the connection. The sanitizers see any use of a freed one.
TEST_F(HubChatServerTest, ServerClosingWhileTheJoinPollsEndsIt) {
  struct Case {
    uint8_t code;
    int result;
    bool line;
  };
  StartAndLogIn();
  for (const Case& c : {Case{chat::kRegisterClient, 0, true}, Case{chat::kGetGroupList, 1, false}}) {
    SCOPED_TRACE(static_cast<int>(c.code));
    chat_->ClearReceived();
    std::thread closer = CloseOnRequest(c.code);
    matchmaker_chatserver server = ChatServerRecord();
    EXPECT_EQ(c.result, matchmaker_chatserver_join(&server));
    closer.join();
    Lines lines = lines_.TakeInterfaceLines();
    if (c.line) {
      ASSERT_EQ(1u, lines.size());
      EXPECT_EQ(0u, lines[0].rfind("MM: Could not register routing client. (", 0)) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
    ASSERT_TRUE(chat_->WaitForOpenSessions(0));
    ASSERT_TRUE(PingUntil([] { return matchmaker_ping() == 0; }));
    ExpectNoChatServer();
  }
  // A new join registers on a new connection.
  JoinChatServer();
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty());
  EXPECT_EQ(1u, chat_->OpenSessions());
}

TEST_F(HubChatServerTest, ServerClosingWhenTheConnectEndsFailsTheJoin) {
  StartAndLogIn();
  // The first request after the handshake closes the connection: the
  // registration goes out on a closing one, or after it closed.
  chat_->AddFault({peers::ChatFault::kClose, chat::kSetClientFlags});
  matchmaker_chatserver server = ChatServerRecord();
  EXPECT_EQ(0, matchmaker_chatserver_join(&server));
  Lines lines = lines_.TakeInterfaceLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].rfind("MM: Could not register routing client. (", 0)) << lines[0];
  ASSERT_TRUE(chat_->WaitForOpenSessions(0));
  ExpectNoChatServer();
}

TEST_F(HubChatServerTest, RoomJoinAndCreateAreTakenWhenTheyReturn) {
  int16_t hall = chat_->AddGroup(u"Hall");
  StartAndLogIn();
  JoinChatServer();
  EXPECT_EQ(0, matchmaker_chatroom_get());
  matchmaker_chatroom room = {};
  room.group_id = static_cast<uint16_t>(hall);
  ASSERT_EQ(1, matchmaker_chatroom_join(&room, nullptr));
  EXPECT_TRUE(IsMember(*chat_, hall, OwnId()));
  EXPECT_EQ(1, matchmaker_chatroom_get());

  ASSERT_EQ(1, matchmaker_chatroom_create("Den", "pw"));
  EXPECT_EQ(1, matchmaker_chatroom_get());
  std::vector<peers::ChatGroupInfo> groups = chat_->Groups();
  auto den = std::find_if(groups.begin(), groups.end(), [](const peers::ChatGroupInfo& g) { return g.name == u"Den"; });
  ASSERT_NE(groups.end(), den);
  EXPECT_EQ(u"pw", den->password);
  EXPECT_TRUE(IsMember(*chat_, den->id, OwnId()));
  // Creating left the room before.
  EXPECT_TRUE(chat_->WaitForMember(hall, OwnId(), false));
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty());
  EXPECT_EQ(0, matchmaker_ping());
}

TEST_F(HubChatServerTest, RefusedRoomRequestsReturnZeroWithTheirLine) {
  int16_t hall = chat_->AddGroup(u"Hall");
  StartAndLogIn();
  JoinChatServer();
  matchmaker_chatroom room = {};
  room.group_id = static_cast<uint16_t>(hall);
  chat_->AddFault({peers::ChatFault::kStatus, chat::kJoinGroup, -2100});
  EXPECT_EQ(0, matchmaker_chatroom_join(&room, nullptr));
  EXPECT_EQ(Lines{StatusLine("MM: Could not join room. (%s/%d)\n", -2100)}, lines_.TakeInterfaceLines());
  EXPECT_EQ(0, matchmaker_chatroom_get());

  chat_->AddFault({peers::ChatFault::kStatus, chat::kCreateGroup, -2101});
  EXPECT_EQ(0, matchmaker_chatroom_create("Den", nullptr));
  EXPECT_EQ(Lines{StatusLine("MM: Could not great chatroom. (%s/%d)\n", -2101)}, lines_.TakeInterfaceLines());
  EXPECT_EQ(0, matchmaker_chatroom_get());
}

TEST_F(HubChatServerTest, ServerClosingWhileARoomRequestPollsEndsIt) {
  struct Case {
    uint8_t code;
    const char* line;
  };
  int16_t hall = chat_->AddGroup(u"Hall");
  StartAndLogIn();
  for (const Case& c : {Case{chat::kJoinGroup, "MM: Could not join room. ("},
                        Case{chat::kCreateGroup, "MM: Could not great chatroom. ("}}) {
    SCOPED_TRACE(c.line);
    JoinChatServer();
    std::thread closer = CloseOnRequest(c.code);
    matchmaker_chatroom room = {};
    room.group_id = static_cast<uint16_t>(hall);
    EXPECT_EQ(0, c.code == chat::kJoinGroup ? matchmaker_chatroom_join(&room, nullptr)
                                            : matchmaker_chatroom_create("Den", nullptr));
    closer.join();
    Lines lines = lines_.TakeInterfaceLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].rfind(c.line, 0)) << lines[0];
    EXPECT_EQ(0, matchmaker_chatroom_get());
    ASSERT_TRUE(chat_->WaitForOpenSessions(0));
    ASSERT_TRUE(PingUntil([] { return matchmaker_ping() == 0; }));
    ExpectNoChatServer();
  }
}

}  // namespace
