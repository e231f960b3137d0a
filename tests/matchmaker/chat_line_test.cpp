// Chat lines typed by the player: plain lines, emotes and commands reach
// the server as the chat layer makes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matchmaker/matchmaker.h"
#include "tests/matchmaker/chat_fixture.h"
#include "tests/peers/chat_wire.h"

namespace {

// Bob sits in the hall before this client arrives, so /w Bob can find him and the hall is a room
// with a member.
class ChatLineTest : public mmtest::ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    hall_ = chat_->AddGroup(u"Hall");
    bob_ = chat_->AddPlayer(u"Bob");
    ASSERT_TRUE(chat_->PlayerJoin(bob_, hall_));
  }
  void Enter() {
    ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
    ASSERT_NO_FATAL_FAILURE(JoinChatServer());
    ASSERT_NO_FATAL_FAILURE(JoinRoom(hall_));
    // Forgets the requests made while joining, so Next and the counts see only each test's own
    // lines.
    chat_->ClearReceived();
  }
  // The next request of code the server receives.
  peers::ChatReceived Next(uint8_t code) {
    // Waits for at least one request of that code, returns the first one recorded and then clears
    // the whole record, so the next call waits for a fresh request; on a time-out an empty request
    // is returned.
    EXPECT_TRUE(chat_->WaitForReceived(code, 1));
    for (const peers::ChatReceived& received : chat_->Received()) {
      if (received.code == code) {
        chat_->ClearReceived();
        return received;
      }
    }
    return peers::ChatReceived();
  }

  int16_t hall_ = 0;
  uint16_t bob_ = 0;
};

TEST_F(ChatLineTest, NothingBeforeARoom) {
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  EXPECT_EQ(0, matchmaker_chatroom_mesg("hello"));
  ASSERT_NO_FATAL_FAILURE(JoinChatServer());
  EXPECT_EQ(0, matchmaker_chatroom_mesg("hello")) << "on a server, not yet in a room";
  EXPECT_EQ(0u, chat_->ReceivedCount(peers::chat::kSendChat));
}

TEST_F(ChatLineTest, LinesReachTheServerWithTheirFlagsAndRecipients) {
  Enter();
  struct Case {
    std::string line;
    int16_t flags;
    std::u16string text;
    std::vector<int16_t> recipients;
  };
  // A leading ':' and /me both give flags 2, and /me keeps the space after it; /w gives 4 with
  // Bob's id as the only recipient; a 600-byte line is cut to 511 units.
  const std::vector<Case> cases = {
      {"hello all", 0, u"hello all", {hall_}},
      {":waves", 2, u"waves", {hall_}},
      {"/me grins", 2, u" grins", {hall_}},
      {"/w Bob hi", 4, u"hi", {static_cast<int16_t>(bob_)}},
      {std::string(600, 'x'), 0, std::u16string(511, u'x'), {hall_}},
      // A byte above 0x7F is widened with its sign, which every reader
      // of this library narrows back to a blank.
      {"caf\xe9", 0, u"caf\uffe9", {hall_}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 20));
    ASSERT_EQ(1, matchmaker_chatroom_mesg(c.line.c_str()));
    peers::ChatReceived received = Next(peers::chat::kSendChat);
    peers::WireReader in(received.message);
    // Three bytes come before the flags in a send-chat message; they are skipped without being
    // checked.
    in.U8();
    in.U8();
    in.U8();
    EXPECT_EQ(c.flags, in.S16());
    EXPECT_EQ(c.text, in.WStr2());
    // The recipient count comes first; the vector is sized by it and then filled in place.
    std::vector<int16_t> recipients(in.U16());
    for (int16_t& recipient : recipients) recipient = in.S16();
    EXPECT_EQ(c.recipients, recipients);
  }
}

TEST_F(ChatLineTest, MuteCarriesTheDurationInSeconds) {
  Enter();
  // 10m is sent as 600 seconds, ten times sixty.
  ASSERT_EQ(1, matchmaker_chatroom_mesg("/mute Bob 10m"));
  peers::ChatReceived received = Next(peers::chat::kMuteClient);
  peers::WireReader in(received.message);
  in.U8();
  in.U8();
  in.U8();
  // The mute message carries, in this order, the room, an on flag, the seconds, an empty text, a
  // target kind and Bob's id.
  EXPECT_EQ(hall_, in.S16());
  EXPECT_EQ(1, in.U8()) << "on";
  EXPECT_EQ(600u, in.U32());
  EXPECT_EQ(u"", in.WStr2());
  EXPECT_EQ(1, in.U8()) << "the target is a client id";
  EXPECT_EQ(bob_, static_cast<uint16_t>(in.S16()));
}

TEST_F(ChatLineTest, RefusedLinesSendNothing) {
  Enter();
  // Names match exactly only; unknown commands, empty lines and bad
  // durations are refused.
  for (const char* line : {"/w Bo hi", "/w Nobody hi", "/frobnicate", "", "   ", ":", "/mute Bob 0m", "/w Bob"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(0, matchmaker_chatroom_mesg(line));
  }
  // The one accepted line afterwards shows that the refused ones sent nothing: the server has
  // recorded exactly one message, and it is a chat.
  EXPECT_EQ(1, matchmaker_chatroom_mesg("last"));
  EXPECT_TRUE(chat_->WaitForReceived(peers::chat::kSendChat, 1));
  EXPECT_EQ(1u, chat_->Received().size());
  EXPECT_EQ(1u, mmtest::SentChats(*chat_).size());
}

}  // namespace
