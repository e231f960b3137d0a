// The whole road of a game in one process: start, login, message of the
// day, game list, registration with keep-alive, chat server, room,
// members, events, lines, a room of its own, leaving and shutdown.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "matchmaker/matchmaker.h"
#include "platform/settings.h"
#include "platform/tick.h"
#include "tests/matchmaker/chat_fixture.h"
#include "tests/peers/http_server.h"

namespace {

class WholeRoadTest : public mmtest::ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    ASSERT_TRUE(web_.Ok());
    platform::SetSettingOverride("QAV_WEB_HOST", web_.Host());
    web_.On("/motd/sys/motd.txt", httppeer::Reply(200, "0Welcome."));
    web_.On("/motd/duskhollow/motd.txt", httppeer::Reply(200, "0Spring ladder."));
    dir_->AddService(u"/Duskhollow", mmtest::Service(u"g1", mmtest::RawAddress(127, 0, 0, 1, 6001), u"Ember Keep"));
  }
  void TearDown() override {
    ChatTest::TearDown();
    platform::ClearSettingOverride("QAV_WEB_HOST");
  }

  // True when any line the chat server recorded for that player has exactly this text; a partial
  // match does not count.
  bool Heard(uint16_t player, const std::u16string& text) {
    for (const peers::ChatLine& line : chat_->Heard(player)) {
      if (line.text == text) return true;
    }
    return false;
  }

  // Local HTTP server for the message-of-the-day fetch. SetUp points QAV_WEB_HOST at it, and
  // TearDown removes that override after the base teardown.
  httppeer::HttpServer web_;
};

// A single test drives the whole sequence, because each step needs the state the step before it
// left behind.
TEST_F(WholeRoadTest, FromStartToExit) {
  int16_t hall = chat_->AddGroup(u"Hall");
  uint16_t ann = chat_->AddPlayer(u"Ann");
  uint16_t bob = chat_->AddPlayer(u"Bob");
  ASSERT_TRUE(chat_->PlayerJoin(ann, hall));
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());

  char systemText[64] = {};
  char productText[64] = {};
  // The call only starts the fetch. The buffers are read after Settle has pumped it to an end with
  // 0. The expectations show that the leading "0" of each reply body is not part of the returned
  // text.
  ASSERT_EQ(1, matchmaker_motd_get(systemText, sizeof systemText, productText, sizeof productText));
  ASSERT_EQ(0, Settle());
  EXPECT_STREQ("Welcome.", systemText);
  EXPECT_STREQ("Spring ladder.", productText);

  matchmaker_game* games = nullptr;
  int gameCount = 0;
  ASSERT_EQ(1, matchmaker_gamelist_get(&games, &gameCount));
  ASSERT_EQ(0, Settle());
  // The only game listed is the service that SetUp added to the directory.
  ASSERT_EQ(1, gameCount);
  EXPECT_STREQ("Ember Keep", games[0].name);
  matchmaker_gamelist_free(games);

  matchmaker_game mine = {};
  std::strcpy(mine.name, "Mine");
  std::strcpy(mine.address_text, "127.0.0.1:6500");
  // The tick count is held at base while the registration settles and released afterwards. The
  // keep-alive check further down moves the clock by hand.
  const uint32_t base = platform::GetTickCount();
  platform::FreezeTickCount(base);
  ASSERT_EQ(1, matchmaker_register(&mine));
  ASSERT_EQ(0, Settle());
  platform::ResetTickOffset();

  matchmaker_chatserver* servers = nullptr;
  int serverCount = 0;
  ASSERT_EQ(1, matchmaker_chatserver_list_get(&servers, &serverCount));
  ASSERT_EQ(0, Settle());
  ASSERT_EQ(1, serverCount);
  // The join reads the record from the list, so it must come before the list is freed.
  ASSERT_EQ(1, matchmaker_chatserver_join(&servers[0]));
  matchmaker_chatserver_list_free(servers);
  ASSERT_EQ(0, Settle());

  matchmaker_chatroom* rooms = nullptr;
  int roomCount = 0;
  ASSERT_EQ(1, matchmaker_chatroom_list_get(&rooms, &roomCount));
  ASSERT_EQ(1, roomCount);
  ASSERT_EQ(1, matchmaker_chatroom_join(&rooms[0], nullptr));
  matchmaker_chatroom_list_free(rooms);
  ASSERT_EQ(0, Settle());

  matchmaker_member* members = nullptr;
  int memberCount = 0;
  ASSERT_EQ(1, matchmaker_chatroom_members_get(&members, &memberCount));
  // Only Ann and the test's own "player" are in the room. Bob joins after this, so he shows up as
  // an event instead.
  ASSERT_EQ(2, memberCount);
  EXPECT_STREQ("Ann", members[0].name);
  EXPECT_STREQ("player", members[1].name);
  matchmaker_chatroom_members_free(members);

  ASSERT_TRUE(chat_->PlayerJoin(bob, hall));
  ASSERT_TRUE(chat_->PlayerSay(ann, hall, u"hi player"));
  ASSERT_TRUE(chat_->PlayerEmote(bob, hall, u"bows"));
  // Three events are expected, in the order the server sent them: the join, the chat line and the
  // emote.
  ASSERT_TRUE(PingForEvents(3));
  EXPECT_EQ((std::vector<std::string>{"joined Bob", "chat Ann: hi player", "emote Bob: bows"}),
            mmtest::EventLog::Get().Events());

  ASSERT_EQ(1, matchmaker_chatroom_mesg("hello Ann"));
  ASSERT_TRUE(chat_->WaitUntil([&] { return Heard(ann, u"hello Ann"); }));

  // The keep-alive runs between chat frames. The clock has run since the
  // registration, so a slow machine may have renewed once already.
  const size_t renewals = DirRequests(205).size();
  // Moving the clock 10001 ticks ahead makes one renewal due inside this ping. The check expects
  // exactly one more request of that code than was counted just before.
  platform::FreezeTickCount(platform::GetTickCount() + 10001);
  EXPECT_EQ(0, matchmaker_ping());
  platform::ResetTickOffset();
  EXPECT_EQ(renewals + 1, DirRequests(205).size());

  // Creating a room moves the player out of the hall into a new group, which the next check shows
  // by a different id.
  ASSERT_EQ(1, matchmaker_chatroom_create("Side room", nullptr));
  ASSERT_EQ(0, Settle());
  matchmaker_chatroom current = {};
  ASSERT_EQ(1, matchmaker_chatroom_get(&current));
  EXPECT_NE(hall, current.group_id);
  // Ann hears only "come over", so the "/w Ann" prefix is taken off the text and the line goes to
  // her as a whisper.
  ASSERT_EQ(1, matchmaker_chatroom_mesg("/w Ann come over"));
  ASSERT_TRUE(chat_->WaitUntil([&] { return Heard(ann, u"come over"); }));

  // Leaving the chat server closes the session. The ping after it returns 0 because nothing is
  // left pending, and exit then leaves the library inactive.
  EXPECT_EQ(1, matchmaker_chatserver_leave());
  EXPECT_TRUE(chat_->WaitForOpenSessions(0));
  EXPECT_EQ(0, matchmaker_ping());
  matchmaker_exit();
  EXPECT_EQ(0, matchmaker_is_active());
}

}  // namespace
