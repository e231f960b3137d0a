// Every export with each of its pointer arguments missing, in the state
// where the argument counts (started, logged in, on a chat server, in a
// room), against what the build's header says of it. Built into both
// builds' test programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "tests/matchmaker/chat_fixture.h"
#include "tests/peers/http_server.h"

namespace {

#ifdef MM_TEST_LOBBYHUB
constexpr bool kHub = true;
#else
constexpr bool kHub = false;
#endif

struct Call {
  const char* what;
  std::function<int()> run;
  int result;
};

class MissingArgumentTest : public mmtest::ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    ASSERT_TRUE(web_.Ok());
    web_.On("/motd/sys/motd.txt", httppeer::Reply(200, "0system"));
    web_.On("/motd/duskhollow/motd.txt", httppeer::Reply(200, "0product"));
    platform::SetSettingOverride("QAV_WEB_HOST", web_.Host());
  }
  void TearDown() override {
    ChatTest::TearDown();
    platform::ClearSettingOverride("QAV_WEB_HOST");
  }

  // Runs each call, then lets what it queued end before the next one.
  void RunAll(const std::vector<Call>& calls) {
    for (const Call& call : calls) {
      EXPECT_EQ(call.result, call.run()) << call.what;
      Settle();
    }
  }

  httppeer::HttpServer web_;
};

TEST_F(MissingArgumentTest, InitWithoutItsRecordOrItsTextsStartsNothing) {
  std::string servers = DirAddress();
  matchmaker_init_info noProduct = mmtest::RecordingInfo(servers.c_str());
  noProduct.product = nullptr;
  matchmaker_init_info noServers = mmtest::RecordingInfo(servers.c_str());
  noServers.server_list = nullptr;
  RunAll({
      {"matchmaker_init(NULL)", [] { return matchmaker_init(nullptr); }, 0},
      {"matchmaker_init(no product)", [&] { return matchmaker_init(&noProduct); }, 0},
      {"matchmaker_init(no server list)", [&] { return matchmaker_init(&noServers); }, 0},
  });
}

TEST_F(MissingArgumentTest, EveryRequestTakesAMissingPointerAsItsHeaderSays) {
  int16_t hall = chat_->AddGroup(u"Hall");
  StartAndLogIn();
  JoinChatServer();
  JoinRoom(hall);

  char text[16] = "untouched";
  matchmaker_chatroom room = {};
  room.group_id = hall;
  matchmaker_chatroom* rooms = nullptr;
  matchmaker_member* members = nullptr;
  int count = -1;
  // Lobbyhub's blocking lists need both out-pointers; Lobbylink queues
  // the request and writes what it is given.
  const int needsBoth = kHub ? 0 : 1;
  RunAll({
      {"matchmaker_motd_get(NULL, 16, NULL, 16)", [] { return matchmaker_motd_get(nullptr, 16, nullptr, 16); }, 1},
      {"matchmaker_motd_get(text, 16, NULL, 16)", [&] { return matchmaker_motd_get(text, 16, nullptr, 16); }, 1},
      {"matchmaker_gamelist_get(NULL, NULL)", [] { return matchmaker_gamelist_get(nullptr, nullptr); }, needsBoth},
      {"matchmaker_gamelist_get(NULL, &count)", [&] { return matchmaker_gamelist_get(nullptr, &count); }, needsBoth},
      {"matchmaker_register(NULL)", [] { return matchmaker_register(nullptr); }, 0},
      {"matchmaker_chatserver_list_get(NULL, NULL)", [] { return matchmaker_chatserver_list_get(nullptr, nullptr); },
       needsBoth},
      {"matchmaker_chatserver_join(NULL)", [] { return matchmaker_chatserver_join(nullptr); }, 0},
      {"matchmaker_chatroom_list_get(NULL, NULL)", [] { return matchmaker_chatroom_list_get(nullptr, nullptr); }, 1},
      {"matchmaker_chatroom_list_get(&rooms, NULL)", [&] { return matchmaker_chatroom_list_get(&rooms, nullptr); }, 1},
      {"matchmaker_chatroom_join(NULL, NULL)", [] { return matchmaker_chatroom_join(nullptr, nullptr); }, 0},
      {"matchmaker_chatroom_join(&room, NULL)", [&] { return matchmaker_chatroom_join(&room, nullptr); }, 1},
      {"matchmaker_chatroom_members_get(NULL, NULL)", [] { return matchmaker_chatroom_members_get(nullptr, nullptr); },
       1},
      {"matchmaker_chatroom_members_get(&members, NULL)",
       [&] { return matchmaker_chatroom_members_get(&members, nullptr); }, 1},
      {"matchmaker_chatroom_mesg(NULL)", [] { return matchmaker_chatroom_mesg(nullptr); }, 0},
      {"matchmaker_ad_rgb_get(NULL, NULL, NULL)", [] { return matchmaker_ad_rgb_get(nullptr, nullptr, nullptr); }, 0},
      {"matchmaker_gamelist_free(NULL)", [] { return matchmaker_gamelist_free(nullptr); }, 1},
      {"matchmaker_chatserver_list_free(NULL)", [] { return matchmaker_chatserver_list_free(nullptr); }, 1},
      {"matchmaker_chatroom_list_free(NULL)", [] { return matchmaker_chatroom_list_free(nullptr); }, 1},
      {"matchmaker_chatroom_members_free(NULL)", [] { return matchmaker_chatroom_members_free(nullptr); }, 1},
      {"matchmaker_chatroom_create(NULL, NULL)", [] { return matchmaker_chatroom_create(nullptr, nullptr); }, 0},
  });
  EXPECT_STREQ("system", text);
  // The game list came with the count alone in Lobbylink; Lobbyhub wrote
  // nothing.
  EXPECT_EQ(kHub ? -1 : 0, count);
  ASSERT_NE(nullptr, rooms);
  EXPECT_EQ(1, rooms[0].member_count);
  matchmaker_chatroom_list_free(rooms);
  ASSERT_NE(nullptr, members);
  matchmaker_chatroom_members_free(members);
#ifndef MM_TEST_LOBBYHUB
  EXPECT_EQ(1, matchmaker_chatroom_get(nullptr)) << "matchmaker_chatroom_get(NULL) in a room";
#endif

  // Last, since each leaves the room or replaces the login: a missing
  // password is an empty one, a missing name an empty one too.
  RunAll({
      {"matchmaker_chatroom_create(name, NULL)", [] { return matchmaker_chatroom_create("Den", nullptr); }, 1},
      {"matchmaker_create_account(NULL, NULL)", [] { return matchmaker_create_account(nullptr, nullptr); }, 1},
      {"matchmaker_login(NULL, NULL)", [] { return matchmaker_login(nullptr, nullptr); }, 1},
  });
  // The login of nobody was queued, and failed at the service.
  EXPECT_EQ(1, matchmaker_login(nullptr, "secret"));
  EXPECT_EQ(1, Settle());
}

}  // namespace
