// Chat events: pushed lines and members entering and leaving the current
// room reach the game's callbacks through matchmaker_ping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matchmaker/matchmaker.h"
#include "tests/matchmaker/chat_fixture.h"
#include "tests/peers/chat_wire.h"

namespace {

using Events = std::vector<std::string>;

// Ann is in the hall before this client logs in and joins it; Bob starts in no room, so his
// whispers can serve as markers for EventsBefore without joined or left events of their own.
class ChatEventTest : public mmtest::ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    hall_ = chat_->AddGroup(u"Hall");
    den_ = chat_->AddGroup(u"Den");
    ann_ = chat_->AddPlayer(u"Ann");
    bob_ = chat_->AddPlayer(u"Bob");
    ASSERT_TRUE(chat_->PlayerJoin(ann_, hall_));
    ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
    ASSERT_NO_FATAL_FAILURE(JoinChatServer());
    ASSERT_NO_FATAL_FAILURE(JoinRoom(hall_));
    // Empties the log of whatever the setup delivered, so each test sees only its own events.
    mmtest::EventLog::Get().Clear();
  }

  int16_t hall_ = 0, den_ = 0;
  uint16_t ann_ = 0, bob_ = 0;
};

TEST_F(ChatEventTest, ChatFlagsChooseTheCallback) {
  ASSERT_TRUE(chat_->PlayerSay(ann_, hall_, u"hello all"));
  ASSERT_TRUE(chat_->PlayerEmote(ann_, hall_, u"waves"));
  ASSERT_TRUE(chat_->PlayerWhisper(bob_, OwnId(), u"psst"));
  // Flags 4 with the emote bit clear, as a private line.
  ASSERT_TRUE(chat_->PushTo(OwnId(), peers::chat::PeerChat(ann_, 4, u"private", {static_cast<int16_t>(OwnId())})));
  // The whisper and the flags-4 push both reach the chat callback; only the emote takes the emote
  // callback.
  EXPECT_EQ((Events{"chat Ann: hello all", "emote Ann: waves", "chat Bob: psst", "chat Ann: private"}),
            EventsBefore(bob_));
}

TEST_F(ChatEventTest, NamesAndTextsAreCutToTheFields) {
  // A 40-unit name shows in the join event cut to its first 19 characters.
  uint16_t longName = chat_->AddPlayer(std::u16string(40, u'n'));
  ASSERT_TRUE(chat_->PlayerJoin(longName, hall_));
  EXPECT_EQ(Events{"joined " + std::string(19, 'n')}, EventsBefore(bob_));
  ASSERT_TRUE(chat_->PlayerSay(longName, hall_, std::u16string(5000, u't')));
  // Units at or above 0xFF become blanks.
  ASSERT_TRUE(chat_->PlayerSay(ann_, hall_, u"caf\u00e9 \u00ff\u20ac!"));
  // The 5000-unit line arrives as 1023 characters; é (0xE9) passes through as one byte, while ÿ
  // (0xFF) and € each become a blank, giving three spaces before the exclamation mark.
  EXPECT_EQ((Events{"chat " + std::string(19, 'n') + ": " + std::string(1023, 't'), "chat Ann: caf\xe9   !"}),
            EventsBefore(bob_));
}

TEST_F(ChatEventTest, MembersOfTheCurrentRoomOnly) {
  ASSERT_TRUE(chat_->PlayerJoin(bob_, hall_));
  ASSERT_TRUE(chat_->PlayerJoin(bob_, den_));
  ASSERT_TRUE(chat_->PlayerLeave(ann_, hall_));
  ASSERT_TRUE(chat_->PlayerLeave(bob_, den_));
  // This client itself entering and leaving.
  int16_t self = static_cast<int16_t>(OwnId());
  // Pushes about this client itself entering and leaving the hall give no event.
  ASSERT_TRUE(chat_->PushTo(OwnId(), peers::chat::ClientJoinedGroup(hall_, self, 0, std::nullopt, std::nullopt)));
  ASSERT_TRUE(chat_->PushTo(OwnId(), peers::chat::ClientLeftGroup(hall_, self)));
  // Bob's den join and leave give nothing, because the den is not the current room; only the
  // hall's changes reach the callbacks.
  EXPECT_EQ((Events{"joined Bob", "left Ann"}), EventsBefore(bob_));
}

TEST_F(ChatEventTest, UnknownSenderEmptyRecipientsAndIgnoredSenderGiveNothing) {
  // 999 is a sender the server never added; the second line names no recipient at all.
  ASSERT_TRUE(chat_->PushTo(OwnId(), peers::chat::PeerChat(999, 0, u"who?", {hall_})));
  ASSERT_TRUE(chat_->PushTo(OwnId(), peers::chat::PeerChat(ann_, 0, u"to nobody", {})));
  EXPECT_EQ(Events{}, EventsBefore(bob_));

  // The command is accepted with 1, and the second identical command turns ignoring off again,
  // since the later line is heard.
  ASSERT_EQ(1, matchmaker_chatroom_mesg("/ignore Ann"));
  ASSERT_TRUE(chat_->PlayerSay(ann_, hall_, u"ignored"));
  ASSERT_TRUE(chat_->PlayerEmote(ann_, hall_, u"is ignored too"));
  EXPECT_EQ(Events{}, EventsBefore(bob_));
  EXPECT_EQ(1, matchmaker_chatroom_mesg("/ignore Ann"));
  ASSERT_TRUE(chat_->PlayerSay(ann_, hall_, u"heard again"));
  EXPECT_EQ(Events{"chat Ann: heard again"}, EventsBefore(bob_));
}

TEST_F(ChatEventTest, EventsArriveOldestFirst) {
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(chat_->PlayerSay(ann_, hall_, u"line " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26))));
  }
  Events events = EventsBefore(bob_);
  ASSERT_EQ(50u, events.size());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(std::string("chat Ann: line ") + static_cast<char>('A' + i % 26), events[i]);
}

}  // namespace
