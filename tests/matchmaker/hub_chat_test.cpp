// Lobbyhub's chat exports where no chat server answers: the blocking
// chat-server list, a join that cannot connect, and room requests without
// a chat connection.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "kit/status.h"
#include "matchmaker/lobbyhub.h"
#include "tests/matchmaker/service_fixture.h"
#include "tests/peers/framed_server.h"

namespace {

using Lines = std::vector<std::string>;

// Each test's chat-server listing comes from the "/DemoTitle" directory. The tests below add their
// chat servers to it as services.
class HubChatTest : public mmtest::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The base SetUp runs first because it creates dir_.
    dir_->AddDirectory(u"/DemoTitle");
  }
};

TEST_F(HubChatTest, ChatServerListIsReturnedBeforeTheCallEnds) {
  dir_->AddService(u"/DemoTitle", mmtest::Service(u"c1", mmtest::RawAddress(127, 0, 0, 1, 7000), u"Lobby one"));
  dir_->AddService(u"/DemoTitle", mmtest::Service(u"c2", mmtest::RawAddress(127, 0, 0, 1, 7001), u"Lobby two"));
  StartAndSettle();
  matchmaker_chatserver* servers = nullptr;
  int count = -1;
  ASSERT_EQ(1, matchmaker_chatserver_list_get(&servers, &count));
  ASSERT_EQ(2, count);
  EXPECT_STREQ("Lobby one", servers[0].name);
  EXPECT_STREQ("127.0.0.1:7001", servers[1].address_text);
  EXPECT_EQ(1, matchmaker_chatserver_list_free(servers));
  EXPECT_EQ(0, matchmaker_ping());
}

TEST_F(HubChatTest, FailedChatServerListLeavesTheOutPointersAlone) {
  StartAndSettle();
  // The directory answers with status -1. That status appears in the line below as its name and
  // then its number.
  dir_->Script({peers::DirFault::kStatus, -1, 0, 1});
  // The sentinels 0x1 and -7 show that a failed list call does not write either out pointer.
  matchmaker_chatserver* servers = reinterpret_cast<matchmaker_chatserver*>(0x1);
  int count = -7;
  EXPECT_EQ(0, matchmaker_chatserver_list_get(&servers, &count));
  EXPECT_EQ(reinterpret_cast<matchmaker_chatserver*>(0x1), servers);
  EXPECT_EQ(-7, count);
  EXPECT_EQ((Lines{"MM: Could not get ChatServer list (" + std::string(QAVAPI::StatusToString(-1)) + "/-1)\n"}),
            lines_.TakeInterfaceLines());
}

TEST_F(HubChatTest, JoinThatCannotConnectNamesTheStatus) {
  StartAndSettle();
  matchmaker_chatserver server = {};
  std::string address = "127.0.0.1:" + std::to_string(peers::RefusedPort());
  // The record was value-initialised, and copy() writes at most size - 1 characters, so the last
  // byte stays zero and the address text is terminated.
  address.copy(server.address_text, sizeof server.address_text - 1);
  EXPECT_EQ(0, matchmaker_chatserver_join(&server));
  Lines lines = lines_.TakeInterfaceLines();
  ASSERT_EQ(1u, lines.size());
  std::smatch match;
  // The pattern accepts any QS_ status name. The next lines check that the number is not 0 and
  // that it maps back to the same name through StatusToString.
  ASSERT_TRUE(std::regex_match(lines[0], match, std::regex(R"(MM: Could not join ChatServer\. \((QS_\w+)/(-?\d+)\)\n)")))
      << lines[0];
  int status = std::stoi(match[2].str());
  EXPECT_NE(0, status);
  EXPECT_EQ(std::string(QAVAPI::StatusToString(status)), match[1].str());
  // A join that failed leaves no current room.
  EXPECT_EQ(0, matchmaker_chatroom_get());
}

// With no chat connection, join and create each print a different line. The list call returns 0
// and writes neither out pointer, whereas a refused registration leaves a connection whose empty
// list sets rooms to null and count to 0.
TEST_F(HubChatTest, RoomRequestsWithoutAChatConnectionReturnZeroWithALine) {
  StartAndSettle();
  matchmaker_chatroom room = {};
  room.group_id = 5;
  EXPECT_EQ(0, matchmaker_chatroom_join(&room, nullptr));
  EXPECT_EQ(Lines{"MM: You are not part of a server.\n"}, lines_.TakeInterfaceLines());
  EXPECT_EQ(0, matchmaker_chatroom_create("Room", nullptr));
  EXPECT_EQ(Lines{"MM: Not connected to a server, cannot create a chatroom.\n"}, lines_.TakeInterfaceLines());
  EXPECT_EQ(0, matchmaker_chatroom_get());
  matchmaker_chatroom* rooms = reinterpret_cast<matchmaker_chatroom*>(0x1);
  int count = -1;
  EXPECT_EQ(0, matchmaker_chatroom_list_get(&rooms, &count));
  EXPECT_EQ(reinterpret_cast<matchmaker_chatroom*>(0x1), rooms) << "not written without a chat server";
  EXPECT_EQ(-1, count);
}

}  // namespace
