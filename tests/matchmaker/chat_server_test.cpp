// The chat-server list and the join chain: connect, registration and room
// list, each taken by matchmaker_ping.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kit/status.h"
#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"
#include "tests/matchmaker/chat_fixture.h"
#include "tests/peers/chat_wire.h"
#include "tests/peers/framed_server.h"

namespace {

using mmtest::ChatTest;
using mmtest::RawAddress;
using mmtest::Service;

std::string StatusLine(const char* format, QAVAPI::KitStatus status) {
  char line[256];
  std::snprintf(line, sizeof line, format, QAVAPI::StatusToString(status), status);
  return line;
}

class ChatServerListTest : public ChatTest {};

TEST_F(ChatServerListTest, EveryListedEntityBecomesARecord) {
  dir_->AddService(u"/DemoTitle", Service(u"Chat2", RawAddress(10, 1, 2, 3, 6073), u"Second lobby"));
  // A service without an address, as a directory entry would come.
  dir_->AddService(u"/DemoTitle", Service(u"Chat3", peers::Bytes(), std::u16string(200, u'n')));
  dir_->AddDirectory(u"/DemoTitle/Old");
  StartAndSettle();
  matchmaker_chatserver* servers = nullptr;
  int count = -1;
  ASSERT_EQ(1, matchmaker_chatserver_list_get(&servers, &count));
  ASSERT_EQ(0, Settle());
  ASSERT_EQ(3, count) << "the flags ask for services only: the directory is not listed";
  ASSERT_NE(nullptr, servers);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i, servers[i].index);
  EXPECT_STREQ("Lobby", servers[0].name);
  EXPECT_EQ(chat_->Address(), servers[0].address_text);
  EXPECT_STREQ("Second lobby", servers[1].name);
  EXPECT_STREQ("10.1.2.3:6073", servers[1].address_text);
  EXPECT_EQ(std::string(127, 'n'), servers[2].name);
  EXPECT_STREQ("0.0.0.0:0", servers[2].address_text);
  matchmaker_chatserver_list_free(servers);

  std::vector<peers::DirRequest> queries = DirRequests(103);
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(u"/DemoTitle", queries.back().path);
  EXPECT_EQ(0x4000022u, queries.back().flags);
}

// Without the chat fixture: "/DemoTitle" lists nothing.
class EmptyChatServerListTest : public mmtest::ServiceTest {};

TEST_F(EmptyChatServerListTest, EmptyListingGivesNullAndZero) {
  dir_->AddDirectory(u"/DemoTitle");
  StartAndSettle();
  matchmaker_chatserver* servers = reinterpret_cast<matchmaker_chatserver*>(0x1);
  int count = -1;
  ASSERT_EQ(1, matchmaker_chatserver_list_get(&servers, &count));
  EXPECT_EQ(0, Settle());
  EXPECT_EQ(nullptr, servers);
  EXPECT_EQ(0, count);
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty());
}

TEST_F(ChatServerListTest, FailureWritesItsLineAndGivesNullAndZero) {
  StartAndSettle();
  dir_->Script({peers::DirFault::kStatus, -1, 0, 1});
  matchmaker_chatserver* servers = reinterpret_cast<matchmaker_chatserver*>(0x1);
  int count = -1;
  ASSERT_EQ(1, matchmaker_chatserver_list_get(&servers, &count));
  EXPECT_EQ(1, Settle());
  EXPECT_EQ(nullptr, servers);
  EXPECT_EQ(0, count);
  EXPECT_EQ(std::vector<std::string>{StatusLine("MM: Could not get ChatServer list (%s/%d)\n", -1)},
            lines_.TakeInterfaceLines());
}

class ChatJoinTest : public ChatTest {
 protected:
  // The status of the newest join's connect once the pump has delivered
  // its end, which no ping has taken yet; QS_Pending at the time limit.
  static QAVAPI::KitStatus ConnectEnd() {
    mm_request* request = mm_state_get().requests;
    if (!request || request->kind != MM_REQ_CHATSERVER_CONNECT) return QAVAPI::QS_None;
    request->connect_completion->Wait(60000);
    return request->connect_completion->Status();
  }
  // The status of the newest request, of that kind, once its operation has
  // finished and been delivered, which no ping has taken yet; QS_Pending at
  // the time limit.
  static QAVAPI::KitStatus NewestRequestEnd(uint32_t kind) {
    mm_request* request = mm_state_get().requests;
    if (!request || request->kind != kind || !request->op) return QAVAPI::QS_None;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (request->op->GetStatus() == QAVAPI::QS_Pending || request->op->IsCompletionPending()) {
      if (std::chrono::steady_clock::now() > deadline) return QAVAPI::QS_Pending;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return request->op->GetStatus();
  }
};

TEST_F(ChatJoinTest, ChainAdvancesOnlyInPingAndInstallsEventsLast) {
  StartAndLogIn();
  uint16_t ann = chat_->AddPlayer(u"Ann");
  // The room list is held back: the chain stops before its last step.
  chat_->AddFault({peers::ChatFault::kSilence, peers::chat::kGetGroupList});
  matchmaker_chatserver server = ChatServerRecord();
  ASSERT_EQ(1, matchmaker_chatserver_join(&server));
  // Without a ping the connect completes, but nothing follows it: in
  // particular no routing request goes out before or during the handshake.
  ASSERT_EQ(QAVAPI::QS_Success, ConnectEnd());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(chat_->Received().empty());

  // The ping that takes the connect sends the set-client-flags request and
  // the registration. The server keeps its answer until that ping has
  // returned, so the ping cannot take it and send the room list itself.
  chat_->AddFault({peers::ChatFault::kHold, peers::chat::kRegisterClient});
  EXPECT_EQ(2, matchmaker_ping());
  ASSERT_TRUE(chat_->WaitForReceived(peers::chat::kRegisterClient, 1));
  std::vector<peers::ChatReceived> received = chat_->Received();
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ(peers::chat::kSetClientFlags, received[0].code);
  EXPECT_EQ(peers::chat::kRegisterClient, received[1].code);
  // set client flags: own mask 0, own value 0, client mask 4, client value 4.
  EXPECT_EQ((peers::Bytes{3, 7, 60, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0}), received[0].message);
  // With the answer in, the room list still waits for a ping.
  chat_->ReleaseHeld();
  ASSERT_EQ(QAVAPI::QS_Success, NewestRequestEnd(MM_REQ_ROUTING_REGISTER));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(0u, chat_->ReceivedCount(peers::chat::kGetGroupList)) << "the room list waits for a ping";

  ASSERT_TRUE(PingUntil([&] { return chat_->ReceivedCount(peers::chat::kGetGroupList) == 1; }));
  EXPECT_EQ(2, matchmaker_ping()) << "the room list is still pending";

  // A whisper now reaches no callback: the event completions come with
  // the room list. A room join behind it proves it has been dispatched.
  int16_t room = chat_->AddGroup(u"Hall");
  ASSERT_TRUE(chat_->PlayerWhisper(ann, OwnId(), u"too early"));
  matchmaker_chatroom record = {};
  record.group_id = room;
  ASSERT_EQ(1, matchmaker_chatroom_join(&record, nullptr));
  ASSERT_TRUE(PingUntil([] { return matchmaker_chatroom_get(nullptr) == 1; }));
  EXPECT_EQ(2, matchmaker_ping());
  EXPECT_TRUE(mmtest::EventLog::Get().Events().empty());
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty());
}

TEST_F(ChatJoinTest, EachStepTakesItsOwnPing) {
  StartAndLogIn();
  matchmaker_chatserver server = ChatServerRecord();
  ASSERT_EQ(1, matchmaker_chatserver_join(&server));
  // Even with every answer in, the ping that takes a step finds the next
  // one just started: at least three pings, the last one 0.
  std::vector<int> results;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    results.push_back(matchmaker_ping());
  } while (results.back() == 2 && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(0, results.back());
  EXPECT_GE(results.size(), 3u);
  EXPECT_EQ(1u, chat_->ReceivedCount(peers::chat::kRegisterClient));
  EXPECT_EQ(1u, chat_->ReceivedCount(peers::chat::kGetGroupList));
  EXPECT_EQ(1u, chat_->ReceivedCount(peers::chat::kSetClientFlags));
  std::vector<peers::ChatReceived> received = chat_->Received();
  ASSERT_EQ(3u, received.size());
  // register: empty name and second text, value 0, own flags 0, options 5, client flags 0.
  EXPECT_EQ((peers::Bytes{3, 7, 52, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}),
            received[1].message);
  EXPECT_EQ((peers::Bytes{3, 7, 26, 255, 0}), received[2].message);
  EXPECT_EQ(0, matchmaker_chatserver_get());
}

TEST_F(ChatJoinTest, FollowUpsGoToTheConnectionTheyBelongTo) {
  StartAndLogIn();
  peers::ChatServer second;
  // The first join connects but is not taken before the second replaces it.
  matchmaker_chatserver first = ChatServerRecord();
  ASSERT_EQ(1, matchmaker_chatserver_join(&first));
  ASSERT_EQ(QAVAPI::QS_Success, ConnectEnd());
  matchmaker_chatserver other = {};
  std::string text = second.Address();
  std::strncpy(other.address_text, text.c_str(), sizeof other.address_text - 1);
  ASSERT_EQ(1, matchmaker_chatserver_join(&other));
  ASSERT_TRUE(PingUntil([] { return matchmaker_ping() == 0; }));
  EXPECT_TRUE(second.WaitForRegistered(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(1u, second.ReceivedCount(peers::chat::kRegisterClient)) << "one registration on the new server";
  EXPECT_EQ(1u, second.ReceivedCount(peers::chat::kGetGroupList));
  EXPECT_EQ(0u, chat_->ReceivedCount(peers::chat::kRegisterClient)) << "nothing more for the replaced one";
  EXPECT_TRUE(chat_->WaitForOpenSessions(0));
}

TEST_F(ChatJoinTest, RefusedConnectWritesItsLine) {
  StartAndLogIn();
  matchmaker_chatserver server = {};
  std::string text = "127.0.0.1:" + std::to_string(peers::RefusedPort());
  std::strncpy(server.address_text, text.c_str(), sizeof server.address_text - 1);
  ASSERT_EQ(1, matchmaker_chatserver_join(&server));
  EXPECT_EQ(1, Settle());
  std::vector<std::string> lines = lines_.TakeInterfaceLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].rfind("MM: Could not join ChatServer (", 0)) << lines[0];
  // The refused socket's close reaches the pump thread in its own time;
  // once it has, the next export drops the connection.
  EXPECT_TRUE(PingUntil([] {
    matchmaker_chatroom* rooms = nullptr;
    int count = -1;
    if (matchmaker_chatroom_list_get(&rooms, &count) == 0) return true;
    matchmaker_chatroom_list_free(rooms);
    return false;
  }));
  EXPECT_EQ(1, matchmaker_chatserver_leave());
}

TEST_F(ChatJoinTest, AddressWithoutColonFailsThroughPing) {
  StartAndLogIn();
  matchmaker_chatserver server = {};
  std::strncpy(server.address_text, "127.0.0.1", sizeof server.address_text - 1);
  ASSERT_EQ(1, matchmaker_chatserver_join(&server));
  EXPECT_EQ(1, Settle());
  std::vector<std::string> lines = lines_.TakeInterfaceLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].rfind("MM: Could not join ChatServer (", 0)) << lines[0];
}

TEST_F(ChatJoinTest, RefusedRegistrationAndRoomListWriteTheirLine) {
  struct Case {
    uint8_t code;
    int16_t status;
  };
  for (const Case& c : {Case{peers::chat::kRegisterClient, -2001}, Case{peers::chat::kGetGroupList, -1999}}) {
    SCOPED_TRACE(static_cast<int>(c.code));
    if (!matchmaker_is_active()) StartAndLogIn();
    chat_->AddFault({peers::ChatFault::kStatus, c.code, c.status});
    matchmaker_chatserver server = ChatServerRecord();
    ASSERT_EQ(1, matchmaker_chatserver_join(&server));
    EXPECT_EQ(1, Settle());
    EXPECT_EQ(std::vector<std::string>{StatusLine("MM: Could not register routing client. (%s/%d)\n", c.status)},
              lines_.TakeInterfaceLines());
    EXPECT_EQ(0, matchmaker_ping());
    EXPECT_EQ(1, matchmaker_chatserver_leave());
  }
}

TEST_F(ChatJoinTest, JoinsAndLeavesInALoopNeverDisturbTheHandshake) {
  StartAndLogIn();
  matchmaker_chatserver server = ChatServerRecord();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(1, matchmaker_chatserver_join(&server));
    // Leave at every stage: before the connect, during it, after it.
    for (int k = 0; k < i % 4; ++k) matchmaker_ping();
    ASSERT_EQ(1, matchmaker_chatserver_leave());
  }
  // What the left connections still had running ends through ping.
  ASSERT_TRUE(PingUntil([] { return matchmaker_ping() == 0; }));
  lines_.Take();
  ASSERT_TRUE(chat_->WaitForOpenSessions(0));
  JoinChatServer();
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty());
  int16_t room = chat_->AddGroup(u"Hall");
  JoinRoom(room);
  EXPECT_TRUE(chat_->WaitForMember(room, OwnId(), true));
  // A left connection whose last handshake message the server was still
  // reading may open and close its session after the count was 0.
  EXPECT_TRUE(chat_->WaitForOpenSessions(1));
}

}  // namespace
