// The chat layer: typed lines and slash commands become requests (checked
// on the wire), or are refused with a reason.
#include <gtest/gtest.h>

#include "kit/routing/chat_text.h"
#include "kit/routing/routing_group_ops.h"
#include "kit/routing/routing_register_op.h"
#include "kit/routing/smart_routing_connection.h"
#include "tests/routing/routing_test_util.h"

using namespace routingtest;
using peers::WireWriter;

namespace {

using Chat = SmartRoutingConnection;

// One typed line, what HandleChatInput must return, the GetLastError value afterwards, and the
// exact bytes it must put on the wire.
struct InputCase {
  std::u16string line;
  bool accepted;
  int lastError;
  std::string frame;  // what goes out; empty: nothing
};

// Message 54 carries flags, the text, a count of 1 and the target. The cases use flags 0 for a
// room line, 2 for ':' and /me lines, and 4 for whispers. The target is the group (7) or, for a
// whisper, the client id.
std::string Line(int16_t flags, const std::u16string& text, int16_t to) {
  return Framed(Msg(54).S16(flags).WStr2(text).U16(1).S16(to));
}
// The cases use code 46 for mutes and 3 for bans. The group is -1 for the s-prefixed server-wide
// commands, and seconds is 0 both for "infinite" and for unmute.
std::string Sanction(uint8_t code, int16_t group, bool on, uint32_t seconds, int16_t client) {
  return Framed(Msg(code).S16(group).U8(on ? 1 : 0).U32(seconds).WStr2(u"").U8(1).S16(client));
}

class ChatInputTest : public ::testing::Test {
 protected:
  // Each pending op is added before its reply is delivered, so the reply completes it. The client
  // registers as 3 ("me"), learns and joins group 7, and gets members 5 Ann, 6 Anna, 8 bob and 9
  // Andy. Client 20 zed is known but not in the room.
  void SetUp() override {
    ASSERT_TRUE(live_.Connected());
    chat_ = live_.connection;
    chat_->SetIgnoreFilePath(testing::TempDir() + "chat_input_ignore.bin");
    // Removing the file means the ignore list starts empty, so bob is not already ignored when the
    // /i case runs.
    std::remove((testing::TempDir() + "chat_input_ignore.bin").c_str());
    SmartPtr<RoutingRegisterClientOp> reg = new RoutingRegisterClientOp(chat_, u"", u"", 0, 0, 1, 0);
    chat_->AddPendingOp(reg);
    Deliver(chat_, Msg(51).S16(0).S16(3).WStr2(u"me").U32(0));
    Deliver(chat_, Msg(32).S16(7).WStr2(u"room").S16(50).U32(2048).U32(0));
    SmartPtr<RoutingJoinGroupOp> join = new RoutingJoinGroupOp(chat_);
    join->groupId = 7;
    chat_->AddPendingOp(join);
    Deliver(chat_, Msg(41).S16(0).S16(7).WStr2(u"room"));
    for (auto member : {std::make_pair(5, u"Ann"), std::make_pair(6, u"Anna"), std::make_pair(8, u"bob"),
                        std::make_pair(9, u"Andy")}) {
      Deliver(chat_, Msg(7).U8(1).S16(7).S16(static_cast<int16_t>(member.first)).U8(0).WStr2(member.second));
    }
    Deliver(chat_, Msg(8).S16(20).WStr2(u"zed").U32(0));  // on the server, not in the room
  }

  // Runs the lines in order and checks each result and the bytes sent.
  void Check(const std::vector<InputCase>& cases) {
    // The expected bytes include all earlier traffic because WaitForBytes is given a cumulative
    // count. Comparison starts at sent_.size(), so frames checked before are not checked again.
    std::string expected = sent_;
    for (const InputCase& c : cases) {
      SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
      // A group of -1 makes lines go to the joined room, as the group 7 in the expected frames
      // shows.
      EXPECT_EQ(chat_->HandleChatInput(c.line, -1), c.accepted);
      EXPECT_EQ(chat_->GetLastError(), c.lastError);
      expected += c.frame;
    }
    std::string got = live_.WaitForBytes(expected.size());
    size_t at = sent_.size();
    for (const InputCase& c : cases) {
      if (c.frame.empty()) continue;
      EXPECT_EQ(Hex(got.substr(at, c.frame.size())), Hex(c.frame))
          << std::string(c.line.begin(), c.line.end());
      at += c.frame.size();
    }
    // This catches bytes beyond those expected, which the per-case comparison above cannot see.
    EXPECT_EQ(got.size(), expected.size());
    sent_ = expected;
  }

  LiveConnection<SmartRoutingConnection> live_;
  SmartRoutingConnection* chat_ = nullptr;
  std::string sent_;
};

TEST_F(ChatInputTest, LinesAndCommandsBecomeTheirRequests) {
  // "an" is ambiguous among Ann, Anna and Andy. "ann" matches Ann exactly despite also prefixing
  // Anna, and "bo" is bob's unique prefix. zed is not in the room. Durations: 24855d = 2147472000
  // s fits in int32, while 24856d = 2147558400 does not. A bare "10" or a zero is refused. "/i b"
  // sends nothing but still succeeds.
  Check({
      {u"hello", true, 0, Line(0, u"hello", 7)},
      {u": waves", true, 0, Line(2, u" waves", 7)},
      {u":waves", true, 0, Line(2, u"waves", 7)},
      {u":", false, Chat::kChatNoText, ""},
      {u":  ", false, Chat::kChatNoText, ""},
      {u"", false, Chat::kChatNoText, ""},
      {u" \t", false, Chat::kChatNoText, ""},
      {u"/nope", false, Chat::kChatUnknownCommand, ""},
      {u"/w bob hi  there", true, 0, Line(4, u"hi  there", 8)},
      {u"/MSG bob   hi", true, 0, Line(4, u"hi", 8)},
      {u"/w bob", false, Chat::kChatNoText, ""},
      {u"/w bob   ", false, Chat::kChatNoText, ""},
      {u"/w an x", false, Chat::kChatAmbiguousName, ""},
      {u"/w ann x", true, 0, Line(4, u"x", 5)},
      {u"/w \"Anna\" x", true, 0, Line(4, u"x", 6)},
      {u"/w bo x", true, 0, Line(4, u"x", 8)},
      {u"/w zed x", false, Chat::kChatNoSuchClient, ""},
      {u"/me dances", true, 0, Line(2, u" dances", 7)},
      {u"/EMOTE   bows low", true, 0, Line(2, u" bows low", 7)},
      {u"/me", false, Chat::kChatNoText, ""},
      {u"/mute bob 10M", true, 0, Sanction(46, 7, true, 600, 8)},
      {u"/mute bob", true, 0, Sanction(46, 7, true, 3600, 8)},
      {u"/mute bob infinite", true, 0, Sanction(46, 7, true, 0, 8)},
      {u"/mute bob 10", false, Chat::kChatBadDuration, ""},
      {u"/mute bob 0M", false, Chat::kChatBadDuration, ""},
      {u"/mute bob -5m", false, Chat::kChatBadDuration, ""},
      {u"/mute bob 24856d", false, Chat::kChatBadDuration, ""},
      {u"/mute bob 99999999999999999999999s", false, Chat::kChatBadDuration, ""},
      {u"/mute bob 24855d", true, 0, Sanction(46, 7, true, 24855u * 86400u, 8)},
      {u"/mute bob 5x", false, Chat::kChatBadDuration, ""},
      {u"/smute bob 2h", true, 0, Sanction(46, -1, true, 7200, 8)},
      {u"/sban bob 1d", true, 0, Sanction(3, -1, true, 86400, 8)},
      {u"/ban bob 30s", true, 0, Sanction(3, 7, true, 30, 8)},
      {u"/ban zed 30s", false, Chat::kChatNoSuchClient, ""},
      {u"/unmute bob", true, 0, Sanction(46, 7, false, 0, 8)},
      {u"/sunmute  bob  ", true, 0, Sanction(46, -1, false, 0, 8)},
      {u"/away", true, 0, Framed(Msg(60).U32(0).U32(0).U32(8).U32(8))},
      {u"/mod", true, 0, Framed(Msg(4).U8(1))},
      {u"/i b", true, 0, ""},
      {u"hello", true, 0, Line(0, u"hello", 7)},
  });
  // Bob's name matches even in upper case once he is ignored.
  EXPECT_TRUE(chat_->GetClient(8)->ignored);
  EXPECT_TRUE(chat_->IsIgnoredName(u"BOB"));
  EXPECT_EQ(chat_->GetCommandArgument(), u"");
  // Ignoring bob again toggles the flag off; GetCommandArgument then holds the name typed.
  Check({{u"/ignore bob", true, 0, ""}});
  EXPECT_FALSE(chat_->GetClient(8)->ignored);
  EXPECT_EQ(chat_->GetCommandArgument(), u"bob");
}

TEST_F(ChatInputTest, ExactNamesOnlyAndLookupAmongAllClients) {
  // Without prefix matching, "bo" no longer finds bob, "an" is still reported as ambiguous, and an
  // exact name still matches regardless of case.
  chat_->SetAcceptUniquePrefix(false);
  Check({
      {u"/w bo x", false, Chat::kChatNoSuchClient, ""},
      {u"/w an x", false, Chat::kChatAmbiguousName, ""},
      {u"/w BOB x", true, 0, Line(4, u"x", 8)},
  });
  // Looking among all clients lets zed, known only server-wide, receive a whisper as client 20.
  chat_->SetLookupAllClients(true);
  Check({{u"/w zed x", true, 0, Line(4, u"x", 20)}});
}

TEST_F(ChatInputTest, ALineToAnExplicitGroup) {
  // An explicit group overrides the joined room, even one this client never joined.
  EXPECT_TRUE(chat_->HandleChatInput(u"hi", 12));
  // Check is not used here, so sent_ is set directly from what arrived.
  sent_ = live_.WaitForBytes(Line(0, u"hi", 12).size());
  EXPECT_EQ(sent_, Line(0, u"hi", 12));
}

// A connection that never registered refuses every line with kChatNotRegistered, whether it goes
// through HandleChatInput or straight to ParseCommand.
TEST(ChatInputUnregisteredTest, EveryInputIsRefusedBeforeRegistration) {
  SmartPtr<SmartRoutingConnection> chat = new SmartRoutingConnection();
  for (const char16_t* line : {u"hello", u"/w bob x", u"", u"/nope"}) {
    EXPECT_FALSE(chat->HandleChatInput(line, -1));
    EXPECT_EQ(chat->GetLastError(), SmartRoutingConnection::kChatNotRegistered);
  }
  // The command path on its own too: away and moderator read this client's
  // own flags, which only a registration gives.
  for (std::u16string line : {u"/away", u"/afk", u"/mod", u"/w bob x", u"/nope"}) {
    SCOPED_TRACE(std::string(line.begin(), line.end()));
    EXPECT_FALSE(chat->ParseCommand(line, -1));
    EXPECT_EQ(chat->GetLastError(), SmartRoutingConnection::kChatNotRegistered);
  }
  chat->Dispose();
}

// The return value says whether the names are equal ignoring case. prefix says whether typed
// starts candidate, so an empty typed name is a prefix of anything.
TEST(ChatTextTest, NameMatching) {
  struct Case {
    std::u16string typed, candidate;
    bool exact, prefix;
  };
  for (const Case& c : std::vector<Case>{{u"ann", u"ANN", true, true},
                                         {u"an", u"Anna", false, true},
                                         {u"anna", u"ann", false, false},
                                         {u"ax", u"ann", false, false},
                                         {u"", u"x", false, true},
                                         {u"", u"", true, true}}) {
    bool prefix;
    EXPECT_EQ(MatchNamePrefix(c.typed, c.candidate, prefix), c.exact);
    EXPECT_EQ(prefix, c.prefix);
  }
}

TEST(ChatTextTest, WordReaders) {
  std::u16string line = u"  one \"two words\" \"open  ";
  size_t at = 0;
  // The third argument upper-cases the word ("one" becomes "ONE"). The fourth makes a quoted pair
  // one word, with the quotes dropped.
  EXPECT_EQ(ReadChatWord(line, at, true, false), u"ONE");
  EXPECT_EQ(ReadChatWord(line, at, false, true), u"two words");
  // ReadChatRest leaves at where it was, so the next ReadChatWord reads the same text. An unclosed
  // quote stays literal.
  EXPECT_EQ(ReadChatRest(line, at), u"\"open");
  EXPECT_EQ(ReadChatWord(line, at, false, true), u"\"open");
  EXPECT_EQ(ReadChatWord(line, at, false, true), u"");
  EXPECT_EQ(ReadChatRest(u"   ", 0), u"");
  // When the rest opens with a closed quote, only the quoted text is returned and " c" is dropped.
  EXPECT_EQ(ReadChatRest(u" \"a b\" c", 0), u"a b");
}

TEST(ChatTextTest, Durations) {
  struct Case {
    std::u16string word;
    bool ok;
    int32_t seconds;
  };
  // Suffixes are letters such as S, M, H and D in any case. A leading '+' or space is accepted,
  // and an empty word means 3600. 2147483647 seconds is the largest accepted, and one more is
  // refused.
  for (const Case& c : std::vector<Case>{{u"10M", true, 600},
                                         {u"", true, 3600},
                                         {u"INFINITE", true, 0},
                                         {u"+2H", true, 7200},
                                         {u" 3S", true, 3},
                                         {u"1X1S", true, 1},
                                         {u"10", false, 0},
                                         {u"0M", false, 0},
                                         {u"M", false, 0},
                                         {u"2147483647S", true, 2147483647},
                                         {u"2147483648S", false, 0},
                                         {u"-1D", false, 0}}) {
    // seconds is compared only when parsing succeeds, so the -1 is never checked on failure.
    int32_t seconds = -1;
    EXPECT_EQ(ParseChatDuration(c.word, seconds), c.ok) << std::string(c.word.begin(), c.word.end());
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds);
    }
  }
}

}  // namespace
