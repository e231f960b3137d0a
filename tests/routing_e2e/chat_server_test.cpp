// The emulated chat server against a bare authenticated connection of the
// kit: what it answers, pushes and records, and each scripted fault.
#include "tests/peers/chat_server.h"

#include <gtest/gtest.h>

#include "tests/kit/kit_test_util.h"
#include "tests/login/login_test_util.h"
#include "tests/peers/auth_server.h"
#include "tests/routing_e2e/chat_probe.h"

namespace chate2e {
namespace {

using namespace peers::chat;
using peers::Bytes;
using peers::ChatFault;
using peers::ChatFaultStep;
using peers::ChatServer;
using peers::WireReader;
using peers::WireWriter;

// Builds a registration request: two empty UTF-16 strings, two zero words, the options word and a
// final zero. With options 5 the server answers with the registration reply and then the client
// list (two messages). With 1 it sends only the registration reply.
Bytes Register(uint32_t options = 5) {
  return Message(kRegisterClient).WStr2(u"").WStr2(u"").U32(0).U32(0).U32(options).U32(0).Data();
}
// The mask picks which fields each group entry carries. 255 yields every field read at 309-330.
// 0x80|1 yields entries of only 14 bytes (339).
Bytes GroupList(int16_t mask) { return Message(kGetGroupList).S16(mask).Data(); }
// Group -1 lets the server pick the id, which comes back as lobby_ + 1 at 407. The 8, 2048 and 0
// written here are echoed in the GroupCreated push at 409.
Bytes Create(const std::u16string& name, bool join) {
  return Message(kCreateGroup).S16(-1).WStr2(name).WStr2(u"").S16(8).U8(join ? 1 : 0).U32(2048).U32(0).Data();
}
// Options 1 makes the server add a member list after the join reply (354). Options 0 leaves it out
// (398). The password defaults to empty, which unlocked groups accept.
Bytes Join(int16_t group, uint8_t options = 1, const std::u16string& password = u"") {
  return Message(kJoinGroup).S16(group).WStr2(password).WStr2(u"").U8(options).U8(0).Data();
}
Bytes Leave(int16_t group) { return Message(kLeaveGroup).S16(group).Data(); }
// The recipient count goes out as u16, followed by each id as s16. An id may be a group (lobby_)
// or a client cast to int16_t (wren at 428).
Bytes Chat(int16_t flags, const std::u16string& text, const std::vector<int16_t>& recipients) {
  WireWriter w = Message(kSendChat);
  w.S16(flags).WStr2(text).U16(static_cast<uint16_t>(recipients.size()));
  for (int16_t r : recipients) w.S16(r);
  return w.Data();
}
// Used for both mute and ban. Group -1 stands for no group in the mute calls. The 600 seconds and
// the "spam" reason are read back from the server's notices at 466-467.
Bytes Target(uint8_t code, int16_t group, uint16_t client) {
  return Message(code).S16(group).U8(1).U32(600).WStr2(u"spam").U8(1).U16(client).Data();
}

// Reads the s16 right after the three header bytes, little-endian. For example, bytes 0x36 0xF6
// give 0xF636, which is -2506. A message shorter than 5 bytes yields 0, so a cut reply is
// indistinguishable from success here.
int16_t Status(const Bytes& reply) { return reply.size() >= 5 ? static_cast<int16_t>(reply[3] | (reply[4] << 8)) : 0; }

// The fields of a message behind its header.
WireReader Payload(const Bytes& message, Bytes& keep) {
  // Drops the three header bytes. The caller's keep holds the copy and must stay alive as long as
  // the returned reader is used. The message must have at least three bytes.
  keep.assign(message.begin() + 3, message.end());
  return WireReader(keep);
}

// Each test gets an auth server with two accounts and bob's context with a fresh certificate. The
// chat server starts with one group, Lobby. Probes opened through Connect are kept so TearDown
// disposes them.
class ChatServerTest : public logintest::LoginFixture {
 protected:
  void SetUp() override {
    LoginFixture::SetUp();
    auth_.AddAccount(u"bob", u"pwd");
    auth_.AddAccount(u"ann", u"pwd");
    context_ = NewContext({auth_.Port()});
    // AuthConnect relies on this context, so the certificate must be in place before any probe
    // connects.
    ASSERT_EQ(context_->RefreshCertificateBlocking(30000), QS_Success);
    lobby_ = chat_.AddGroup(u"Lobby");
  }
  void TearDown() override {
    // Disposing the probes closes their sessions before the fixture's own teardown. The second
    // line removes the key store file that AnnContext creates.
    for (auto& probe : probes_) probe->Dispose();
    std::remove((keyStore_ + "ann").c_str());
    LoginFixture::TearDown();
  }

  // Auth type 2 makes the server see a request for an encrypted session (checked at 266). The
  // EXPECTs require exactly one connect completion, and it must carry success.
  SmartPtr<ChatProbe> Connect(AuthContext* context) {
    SmartPtr<ChatProbe> probe = new ChatProbe();
    SmartPtr<kittest::RecordingCompletion> connected = new kittest::RecordingCompletion();
    probe->SetAuthContext(context, 2);
    probe->SetConnectCompletion(connected);
    probe->AuthConnect(logintest::Loopback(chat_.Port()), 60000);
    EXPECT_TRUE(connected->WaitDelivered(60000));
    EXPECT_EQ(connected->Statuses(), std::vector<KitStatus>{QS_Success});
    probes_.push_back(probe);
    return probe;
  }
  // Connected and registered with the client list; its messages cleared.
  SmartPtr<ChatProbe> Registered(AuthContext* context) {
    // Waits for two messages because Register() defaults to options 5 (reply plus client list).
    // Clearing them lets later counts and indexes start at zero.
    SmartPtr<ChatProbe> probe = Connect(context);
    probe->Send(Register());
    EXPECT_TRUE(probe->WaitForMessages(2));
    probe->ClearMessages();
    return probe;
  }
  SmartPtr<AuthContext> AnnContext() {
    // Ann gets her own key store path so her stored keys stay apart from bob's. TearDown deletes
    // that file.
    SmartPtr<AuthContext> ann = NewContext({auth_.Port()}, u"ann", u"pwd");
    ann->SetKeyStorePath(keyStore_ + "ann");
    EXPECT_EQ(ann->RefreshCertificateBlocking(30000), QS_Success);
    return ann;
  }
  // Sends the request and returns the next `count` messages it brings.
  std::vector<Bytes> Exchange(ChatProbe* probe, const Bytes& request, size_t count) {
    // Counting before sending keeps pushes that already arrived out of the result. More than count
    // messages can come back if extra ones land before the copy at 250. With count 0 the request
    // is sent and nothing is awaited.
    size_t before = probe->Messages().size();
    probe->Send(request);
    EXPECT_TRUE(probe->WaitForMessages(before + count));
    std::vector<Bytes> all = probe->Messages();
    return std::vector<Bytes>(all.begin() + static_cast<long>(before), all.end());
  }

  peers::AuthServer auth_;
  ChatServer chat_;
  SmartPtr<AuthContext> context_;
  std::vector<SmartPtr<ChatProbe>> probes_;
  int16_t lobby_ = 0;
};

// Rook is added before bob registers, so the client list holds rook first, then bob. Rook's flags
// of 16 come back at 286.
TEST_F(ChatServerTest, RegistersOverAnEncryptedSessionWithTheCertificatesName) {
  uint16_t rook = chat_.AddPlayer(u"rook", 16);
  SmartPtr<ChatProbe> probe = Connect(context_);
  std::vector<Bytes> replies = Exchange(probe, Register(5), 2);
  ASSERT_EQ(chat_.Hellos().size(), 1u);
  EXPECT_EQ(chat_.Hellos()[0].encryptByte, 1) << "auth type 2 asks for an encrypted session";
  EXPECT_NE(chat_.Hellos()[0].modeByte, 2) << "and no stored one";

  Bytes keep;
  WireReader registered = Payload(replies[0], keep);
  ASSERT_EQ(replies[0][2], kRegisterReply);
  EXPECT_EQ(registered.S16(), 0);
  uint16_t me = registered.U16();
  EXPECT_EQ(registered.WStr2(), u"bob");
  EXPECT_EQ(registered.U32(), 0u);
  EXPECT_TRUE(registered.AtEnd());
  EXPECT_EQ(chat_.ClientId(u"bob"), me);

  Bytes keep2;
  WireReader list = Payload(replies[1], keep2);
  ASSERT_EQ(replies[1][2], kClientListReply);
  EXPECT_EQ(list.S16(), 0);
  // Two entries: rook and then bob, in the order the server learned of them.
  ASSERT_EQ(list.U16(), 2);
  EXPECT_EQ(list.U16(), rook);
  EXPECT_EQ(list.WStr2(), u"rook");
  EXPECT_EQ(list.U32(), 16u);
  EXPECT_EQ(list.U16(), me);
  EXPECT_EQ(list.WStr2(), u"bob");
  // Bob's flags word is skipped; only its presence is checked before AtEnd.
  list.U32();
  EXPECT_TRUE(list.AtEnd());
}

// Options 1 brings a single reply each time. The second registration gets status -2506 in a 5-byte
// reply: the header and the status only, with no id or name.
TEST_F(ChatServerTest, RegistrationWithoutTheListAnswersOnceAndASecondOneIsRefused) {
  SmartPtr<ChatProbe> probe = Connect(context_);
  std::vector<Bytes> replies = Exchange(probe, Register(1), 1);
  EXPECT_EQ(Status(replies[0]), 0);
  replies = Exchange(probe, Register(1), 1);
  EXPECT_EQ(replies[0][2], kRegisterReply);
  EXPECT_EQ(Status(replies[0]), -2506);
  EXPECT_EQ(replies[0].size(), 5u);
}

TEST_F(ChatServerTest, GroupListCarriesTheAskedFieldsInTheirOrder) {
  uint16_t rook = chat_.AddPlayer(u"rook");
  // Rook is in the lobby with member flags 3, and Quiet has a maximum of 4. These values appear at
  // 325 and 330.
  chat_.PlayerJoin(rook, lobby_, 3);
  int16_t quiet = chat_.AddGroup(u"Quiet", 4);
  SmartPtr<ChatProbe> probe = Registered(context_);

  std::vector<Bytes> replies = Exchange(probe, GroupList(255), 1);
  Bytes keep;
  WireReader in = Payload(replies[0], keep);
  EXPECT_EQ(in.S16(), 0);
  EXPECT_EQ(in.S16(), 255);
  ASSERT_EQ(in.U16(), 2);
  // The entry length adds up as follows: id 2, name count 2, "Lobby" 10, captain 2, maximum 2, two
  // words 8, observers 2, member count 2, and one member of 3 bytes (id 2 plus flags 1). That
  // totals 33.
  EXPECT_EQ(in.U16(), 2 + 2 + 10 + 2 + 2 + 4 + 4 + 2 + 2 + 3) << "entry length";
  EXPECT_EQ(in.S16(), lobby_);
  EXPECT_EQ(in.WStr2(), u"Lobby");
  EXPECT_EQ(in.S16(), -1) << "captain";
  EXPECT_EQ(in.S16(), 0) << "maximum";
  EXPECT_EQ(in.U32(), 2048u);
  EXPECT_EQ(in.U32(), 0u);
  EXPECT_EQ(in.S16(), 0) << "observers before the member count";
  EXPECT_EQ(in.S16(), 1);
  EXPECT_EQ(in.U16(), rook);
  EXPECT_EQ(in.U8(), 3);
  // Skips Quiet's entry length. 329 then skips its captain, so the next s16 is its maximum.
  in.U16();
  EXPECT_EQ(in.S16(), quiet);
  in.WStr2();
  in.S16();
  EXPECT_EQ(in.S16(), 4);

  // Members only with the member count; an entry holds only what was asked.
  replies = Exchange(probe, GroupList(0x80 | 1), 1);
  Bytes keep2;
  WireReader bare = Payload(replies[0], keep2);
  bare.S16();
  bare.S16();
  ASSERT_EQ(bare.U16(), 2);
  // 14 bytes is the id, the name count and Lobby's ten bytes. Asking for members without the
  // member count adds nothing.
  EXPECT_EQ(bare.U16(), 2 + 2 + 10);
}

TEST_F(ChatServerTest, JoinWithMembersThenLeaveIsAnnouncedToEveryRegisteredClient) {
  // Rook joins with member flags 1 and client flags 16. Both show up in bob's member list at
  // 366-368.
  uint16_t rook = chat_.AddPlayer(u"rook", 16);
  chat_.PlayerJoin(rook, lobby_, 1);
  SmartPtr<ChatProbe> bob = Registered(context_);
  SmartPtr<AuthContext> annContext = AnnContext();
  SmartPtr<ChatProbe> ann = Connect(annContext);
  // Bob is already registered, so ann's registration reaches him as a push.
  ann->Send(Register());
  ASSERT_TRUE(bob->WaitForMessages(1));
  EXPECT_EQ(bob->Codes(), std::vector<uint8_t>{kClientJoinedServer});
  bob->ClearMessages();
  uint16_t bobId = chat_.ClientId(u"bob");

  // With options 1 the join brings three messages in this order: the reply, the member list, then
  // the joined push.
  std::vector<Bytes> replies = Exchange(bob, Join(lobby_, 1), 3);
  EXPECT_EQ(replies[0], Message(kJoinGroupReply).S16(0).S16(lobby_).WStr2(u"Lobby").Data());
  Bytes keep;
  WireReader members = Payload(replies[1], keep);
  ASSERT_EQ(replies[1][2], kMemberListReply);
  EXPECT_EQ(members.S16(), 0);
  EXPECT_EQ(members.S16(), lobby_);
  EXPECT_EQ(members.U8(), 3) << "names and flags";
  // Skips an s16 the test does not check.
  members.S16();
  ASSERT_EQ(members.U16(), 2);
  // Each member entry has the same layout. Rook's entry is id 2 + flags 1 + name count 2 + "rook"
  // 8 + client flags 4 = 17. Only the first entry is read.
  EXPECT_EQ(members.U16(), 2 + 1 + 2 + 8 + 4);
  EXPECT_EQ(members.U16(), rook);
  EXPECT_EQ(members.U8(), 1);
  EXPECT_EQ(members.WStr2(), u"rook");
  EXPECT_EQ(members.U32(), 16u);
  EXPECT_EQ(replies[2], ClientJoinedGroup(lobby_, bobId, 0, std::u16string(u"bob"), 0u)) << "the joiner hears it too";
  // Ann is registered but not in the room, and she still hears the join.
  ASSERT_TRUE(ann->WaitUntilCode(kClientJoinedGroup));

  // Leaving brings a status then the left push. A second leave, made when bob is no longer a
  // member, gets -2510 and no push.
  replies = Exchange(bob, Leave(lobby_), 2);
  EXPECT_EQ(replies[0], StatusReply(0));
  EXPECT_EQ(replies[1], ClientLeftGroup(lobby_, bobId));
  replies = Exchange(bob, Leave(lobby_), 1);
  EXPECT_EQ(replies[0], StatusReply(-2510));
  EXPECT_EQ(chat_.Members(lobby_), std::vector<uint16_t>{rook});
}

TEST_F(ChatServerTest, JoinRefusals) {
  // Locked needs the password "secret". Small has a maximum of 1 and rook fills it. Together they
  // set up the wrong-password and full-group cases.
  int16_t locked = chat_.AddGroup(u"Locked", 0, ChatServer::kRoomFlag, u"secret");
  int16_t small = chat_.AddGroup(u"Small", 1);
  chat_.PlayerJoin(chat_.AddPlayer(u"rook"), small);
  SmartPtr<ChatProbe> probe = Registered(context_);
  struct Case {
    Bytes request;
    int16_t status;
  } cases[] = {
      {Join(99), -2520},
      {Join(locked, 1, u"guess"), -2524},
      {Join(small), -2521},
  };
  // Every refusal is a join reply that carries its status. Here 99 names no group.
  for (const Case& c : cases) {
    std::vector<Bytes> replies = Exchange(probe, c.request, 1);
    EXPECT_EQ(replies[0][2], kJoinGroupReply);
    EXPECT_EQ(Status(replies[0]), c.status);
  }
  // Options 0 with the right password gives two messages: the reply and the joined push.
  std::vector<Bytes> replies = Exchange(probe, Join(locked, 0, u"secret"), 2);
  EXPECT_EQ(Status(replies[0]), 0);
  EXPECT_EQ(replies[1][2], kClientJoinedGroup) << "no member list unless asked";
}

// With join set, one request gets four answers in order: created reply, created push, join reply,
// joined push.
TEST_F(ChatServerTest, CreateWithJoinAnswersCreatedThenJoined) {
  SmartPtr<ChatProbe> probe = Registered(context_);
  uint16_t me = chat_.ClientId(u"bob");
  std::vector<Bytes> replies = Exchange(probe, Create(u"Den", true), 4);
  int16_t den = static_cast<int16_t>(lobby_ + 1);
  EXPECT_EQ(replies[0], Message(kCreateGroupReply).S16(0).S16(den).WStr2(u"Den").Data());
  EXPECT_EQ(replies[1], GroupCreated(den, u"Den", 8, 2048, 0));
  EXPECT_EQ(replies[2], Message(kJoinGroupReply).S16(0).S16(den).WStr2(u"Den").Data());
  EXPECT_EQ(replies[3][2], kClientJoinedGroup);
  EXPECT_EQ(chat_.Members(den), std::vector<uint16_t>{me});
  // A second group named Den is refused with -2517. That reply holds only the status, with no id
  // or name.
  replies = Exchange(probe, Create(u"Den", false), 1);
  EXPECT_EQ(replies[0], Message(kCreateGroupReply).S16(-2517).Data());
}

// Rook is in the lobby and wren is not. That is why the room line reaches only rook, and only the
// private line reaches wren.
TEST_F(ChatServerTest, ChatReachesTheRoomPlayersAndComesBack) {
  uint16_t rook = chat_.AddPlayer(u"rook");
  uint16_t wren = chat_.AddPlayer(u"wren");
  chat_.PlayerJoin(rook, lobby_);
  SmartPtr<ChatProbe> probe = Registered(context_);
  uint16_t me = chat_.ClientId(u"bob");
  // Options 0 gives two messages: the join reply and the joined push.
  Exchange(probe, Join(lobby_, 0), 2);

  // Bob is in the lobby, so the server echoes his room line back to him after the status.
  std::vector<Bytes> replies = Exchange(probe, Chat(1, u"hello", {lobby_}), 2);
  EXPECT_EQ(replies[0], StatusReply(0));
  EXPECT_EQ(replies[1], PeerChat(me, 1, u"hello", {lobby_}));
  // Flag 4 with wren's id as recipient makes a private line. Count 0 sends without waiting on the
  // probe; the server's record of wren is awaited instead.
  replies = Exchange(probe, Chat(4, u"psst", {static_cast<int16_t>(wren)}), 0);
  ASSERT_TRUE(chat_.WaitUntil([&] { return chat_.Heard(wren).size() == 1; }));
  EXPECT_EQ(chat_.Heard(wren)[0].text, u"psst");
  // Rook heard only the room line, not the private one to wren.
  ASSERT_EQ(chat_.Heard(rook).size(), 1u);
  EXPECT_EQ(chat_.Heard(rook)[0].text, u"hello");
  EXPECT_EQ(chat_.Heard(rook)[0].sender, me);

  // An unknown recipient gets the same -2520 that joining unknown group 99 got.
  replies = Exchange(probe, Chat(1, u"elsewhere", {99}), 1);
  EXPECT_EQ(replies[0], StatusReply(-2520));

  probe->ClearMessages();
  // Lines from simulated players reach bob in the order they are made. The whisper carries bob's
  // own id as its recipient.
  EXPECT_TRUE(chat_.PlayerSay(rook, lobby_, u"hi bob"));
  EXPECT_TRUE(chat_.PlayerEmote(rook, lobby_, u"waves"));
  EXPECT_TRUE(chat_.PlayerWhisper(wren, me, u"secret"));
  ASSERT_TRUE(probe->WaitForMessages(3));
  std::vector<Bytes> pushed = probe->Messages();
  EXPECT_EQ(pushed[0], PeerChat(rook, 0, u"hi bob", {lobby_}));
  EXPECT_EQ(pushed[1], PeerChat(rook, kEmote, u"waves", {lobby_}));
  EXPECT_EQ(pushed[2], PeerChat(wren, kPrivate, u"secret", {static_cast<int16_t>(me)}));
}

TEST_F(ChatServerTest, FlagsModeratorBanAndMute) {
  uint16_t rook = chat_.AddPlayer(u"rook");
  SmartPtr<ChatProbe> probe = Registered(context_);
  uint16_t me = chat_.ClientId(u"bob");
  // Muting is refused with -2532 until bob is a moderator.
  EXPECT_EQ(Exchange(probe, Target(kMuteClient, -1, rook), 1)[0], StatusReply(-2532)) << "moderators only";
  std::vector<Bytes> replies = Exchange(probe, Message(kBecomeModerator).U8(1).Data(), 2);
  EXPECT_EQ(replies[0], StatusReply(0));
  EXPECT_EQ(replies[1], ClientFlagsChanged(me, 1));
  // The 8 is set beside the moderator flag 1 already held, so the pushed flags are 9.
  replies = Exchange(probe, Message(kSetClientFlags).U32(0).U32(0).U32(8).U32(8).Data(), 2);
  EXPECT_EQ(replies[0], StatusReply(0));
  EXPECT_EQ(replies[1], ClientFlagsChanged(me, 9));
  EXPECT_EQ(Exchange(probe, Target(kMuteClient, -1, rook), 1)[0], StatusReply(0));
  EXPECT_EQ(Exchange(probe, Target(kBanClient, lobby_, rook), 1)[0], StatusReply(0));
  // Banning client 999, which does not exist, gets -2508 and leaves rook's notices untouched. That
  // is why exactly two notices are expected.
  EXPECT_EQ(Exchange(probe, Target(kBanClient, lobby_, 999), 1)[0], StatusReply(-2508));
  ASSERT_EQ(chat_.Notices(rook).size(), 2u);
  EXPECT_EQ(chat_.Notices(rook)[0].code, kMuteClient);
  EXPECT_EQ(chat_.Notices(rook)[1].group, lobby_);
  EXPECT_EQ(chat_.Notices(rook)[1].seconds, 600u);
  EXPECT_EQ(chat_.Notices(rook)[1].reason, u"spam");

  probe->ClearMessages();
  // The reverse direction: a player mutes and bans bob. Each sanction is pushed as its own notice
  // with the given group, state, reason and seconds.
  EXPECT_TRUE(chat_.PlayerMutes(me, -1, true, 60, u"calm down"));
  EXPECT_TRUE(chat_.PlayerBans(me, lobby_, true, 0, u"bye"));
  ASSERT_TRUE(probe->WaitForMessages(2));
  EXPECT_EQ(probe->Messages()[0], YouWereMuted(-1, true, u"calm down", 60));
  EXPECT_EQ(probe->Messages()[1], YouWereBanned(lobby_, true, u"bye", 0));
}

TEST_F(ChatServerTest, PlayersComingAndGoingArePushed) {
  SmartPtr<ChatProbe> probe = Registered(context_);
  uint16_t rook = chat_.AddPlayer(u"rook", 2);
  chat_.PlayerJoin(rook, lobby_, 4);
  chat_.PlayerSetFlags(rook, 6);
  // Removing a player in a room pushes two messages, left group then left server. That makes five
  // pushes in all.
  chat_.RemovePlayer(rook);
  ASSERT_TRUE(probe->WaitForMessages(5));
  std::vector<Bytes> pushed = probe->Messages();
  EXPECT_EQ(pushed[0], ClientJoinedServer(rook, u"rook", 2));
  EXPECT_EQ(pushed[1], ClientJoinedGroup(lobby_, rook, 4, std::u16string(u"rook"), 2u));
  EXPECT_EQ(pushed[2], ClientFlagsChanged(rook, 6));
  EXPECT_EQ(pushed[3], ClientLeftGroup(lobby_, rook));
  EXPECT_EQ(pushed[4], ClientLeftServer(rook));
}

// Bob is in the lobby when he goes. Ann then hears him leave the room before the server, and the
// server keeps only her session.
TEST_F(ChatServerTest, AClientGoingAwayLeavesItsRoomsAndTheServer) {
  SmartPtr<ChatProbe> bob = Registered(context_);
  Exchange(bob, Join(lobby_, 0), 2);
  uint16_t bobId = chat_.ClientId(u"bob");
  SmartPtr<AuthContext> annContext = AnnContext();
  SmartPtr<ChatProbe> ann = Registered(annContext);
  bob->Dispose();
  ASSERT_TRUE(ann->WaitForMessages(2));
  EXPECT_EQ(ann->Messages()[0], ClientLeftGroup(lobby_, bobId));
  EXPECT_EQ(ann->Messages()[1], ClientLeftServer(bobId));
  EXPECT_TRUE(chat_.WaitForOpenSessions(1));
}

TEST_F(ChatServerTest, RequestsOfUnregisteredClientsAreRefused) {
  SmartPtr<ChatProbe> probe = Connect(context_);
  // The refusal still carries the group's id and name after the -2531 status.
  EXPECT_EQ(Exchange(probe, Join(lobby_), 1)[0], Message(kJoinGroupReply).S16(-2531).S16(lobby_).WStr2(u"Lobby").Data());
  EXPECT_EQ(Exchange(probe, Leave(lobby_), 1)[0], StatusReply(-2531));
}

TEST_F(ChatServerTest, MalformedAndUnknownRequestsAreRecordedAndUnanswered) {
  SmartPtr<ChatProbe> probe = Registered(context_);
  // Carries the header and flags 1 0, but only one byte of the two-byte text count.
  probe->Send(Bytes{3, 7, kSendChat, 1, 0, 9});  // its text count is cut
  probe->Send(Message(200).U8(1).Data());
  std::vector<Bytes> replies = Exchange(probe, Leave(lobby_), 1);
  EXPECT_EQ(replies[0], StatusReply(-2510)) << "the next request is still answered";
  std::vector<peers::ChatReceived> received = chat_.Received();
  // At least four requests are recorded: registration, cut chat, code 200 and the leave. The
  // checks read the third and second from the end.
  ASSERT_GE(received.size(), 4u);
  EXPECT_TRUE(received[received.size() - 3].malformed);
  EXPECT_EQ(received[received.size() - 2].code, 200);
  EXPECT_FALSE(received[received.size() - 2].malformed);
}

// Each fault, seen from the client: the codes and statuses of what arrives.
TEST_F(ChatServerTest, ScriptedFaults) {
  struct Case {
    const char* name;
    ChatFaultStep step;
    Bytes request;
    std::vector<Bytes> expected;
  };
  SmartPtr<ChatProbe> probe = Registered(context_);
  uint16_t me = chat_.ClientId(u"bob");
  int16_t den = chat_.AddGroup(u"Den");
  // Adding Den pushes a message to the registered probe. It is awaited and cleared so no case
  // takes it for a reply.
  ASSERT_TRUE(probe->WaitForMessages(1));
  probe->ClearMessages();
  Bytes joined = ClientJoinedGroup(lobby_, me, 0, std::u16string(u"bob"), 0u);
  // Kept as a named step because it is reused below with sendRest set.
  ChatFaultStep failed{ChatFault::kStatus, kRegisterClient, -2503};
  std::vector<Case> cases = {
      {"truncate", {ChatFault::kTruncate, kLeaveGroup}, Leave(lobby_), {Bytes{3, 7, kStatusReply, 0x32}}},
      {"unknown code first",
       {ChatFault::kUnknownCodeFirst, kLeaveGroup},
       Leave(lobby_),
       {Message(250).U16(0xBEEF).Data(), StatusReply(-2510)}},
      {"other group first",
       {ChatFault::kOtherGroupFirst, kJoinGroup},
       Join(lobby_, 0),
       {Message(kJoinGroupReply).S16(0).S16(static_cast<int16_t>(lobby_ + 100)).WStr2(u"elsewhere").Data(),
        Message(kJoinGroupReply).S16(0).S16(lobby_).WStr2(u"Lobby").Data(), joined}},
      {"pending first",
       {ChatFault::kPendingFirst, kJoinGroup},
       Join(den, 0),
       {Message(kJoinGroupReply).S16(-2541).S16(den).WStr2(u"Den").Data(),
        Message(kJoinGroupReply).S16(0).S16(den).WStr2(u"Den").Data(),
        ClientJoinedGroup(den, me, 0, std::u16string(u"bob"), 0u)}},
      {"status", failed, Register(5), {Message(kRegisterReply).S16(-2503).Data()}},
  };
  // Each fault is added just before the request it hits. Each case expects the full list of
  // messages: a truncated status, an unknown code before the real reply, a reply for group lobby_
  // + 100 before the real one, and -2541 before success.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat_.AddFault(c.step);
    std::vector<Bytes> got = Exchange(probe, c.request, c.expected.size());
    // Trims extra arrivals so a late push does not fail a case whose expected messages all came.
    got.resize(std::min(got.size(), c.expected.size()));
    EXPECT_EQ(got, c.expected);
    // Clearing between cases keeps one case's stragglers out of the next case's count.
    probe->ClearMessages();
  }

  // sendRest makes the server follow the failure with what a normal answer would bring: here the
  // client list, because the options are 5.
  failed.sendRest = true;
  chat_.AddFault(failed);
  std::vector<Bytes> got = Exchange(probe, Register(5), 2);
  EXPECT_EQ(got[0], Message(kRegisterReply).S16(-2503).Data());
  EXPECT_EQ(got[1][2], kClientListReply) << "the rest follows the failure when asked";
}

TEST_F(ChatServerTest, FaultsTakeTheFirstMatchingRequestOnce) {
  SmartPtr<ChatProbe> probe = Registered(context_);
  // The fault waits for the first join. The leave at 577 passes it by.
  chat_.AddFault({ChatFault::kStatus, kJoinGroup, -2518});
  EXPECT_EQ(Exchange(probe, Leave(lobby_), 1)[0], StatusReply(-2510)) << "not a join";
  EXPECT_EQ(Status(Exchange(probe, Join(lobby_, 0), 1)[0]), -2518);
  // The fault is used up, so this join succeeds with its reply and joined push. Bob is then the
  // lobby's only member.
  EXPECT_EQ(Status(Exchange(probe, Join(lobby_, 0), 2)[0]), 0) << "used up";
  EXPECT_EQ(chat_.Members(lobby_).size(), 1u);
}

TEST_F(ChatServerTest, HeldPendingJoinWaitsForTheRelease) {
  SmartPtr<ChatProbe> probe = Registered(context_);
  ChatFaultStep hold{ChatFault::kPendingFirst, kJoinGroup};
  hold.hold = true;
  chat_.AddFault(hold);
  // Only the -2541 reply and the joined push come at first. The success reply and the member list
  // (options 1) are held back.
  std::vector<Bytes> replies = Exchange(probe, Join(lobby_, 1), 2);
  EXPECT_EQ(Status(replies[0]), -2541);
  EXPECT_EQ(replies[1][2], kClientJoinedGroup) << "the held replies are not among them";
  chat_.ReleaseHeld();
  // After the release the two held replies follow, giving four messages in the order listed at
  // 594.
  ASSERT_TRUE(probe->WaitForMessages(4));
  std::vector<uint8_t> codes = probe->Codes();
  EXPECT_EQ(codes, (std::vector<uint8_t>{kJoinGroupReply, kClientJoinedGroup, kJoinGroupReply, kMemberListReply}));
  EXPECT_EQ(Status(probe->Messages()[2]), 0);
}

// What the client does with it is the client's matter; here only that the
// plain copy goes out beside the sealed one and never passes as sealed.
TEST_F(ChatServerTest, PlainMessagesNeverPassTheSession) {
  SmartPtr<ChatProbe> probe = Registered(context_);
  // The count is taken after connecting, since connecting also calls Close.
  int closes = probe->Closes();
  // The -1 status marks the plain reply, so 609 can check it never shows up as received.
  chat_.AddFault({ChatFault::kPlainFirst, kLeaveGroup, -1});
  probe->Send(Leave(lobby_));
  chat_.PushUnsealed(ServerAlert(u"plain"));
  chat_.PushToAll(ServerAlert(u"sealed"));
  // Stops at two messages or at the first close after this point, whichever comes first.
  ASSERT_TRUE(probe->WaitForMessagesOrClose(2, closes));
  for (const Bytes& message : probe->Messages()) {
    EXPECT_NE(message, StatusReply(-1));
    EXPECT_NE(message, ServerAlert(u"plain"));
  }
}

TEST_F(ChatServerTest, ClosingTheSocket) {
  SmartPtr<ChatProbe> probe = Registered(context_);
  SmartPtr<kittest::RecordingCompletion> closed = new kittest::RecordingCompletion();
  probe->SetCloseCompletion(closed);
  // The server closes the socket on the leave instead of answering. The close completion and the
  // server's zero open sessions confirm it, and no message arrives.
  chat_.AddFault({ChatFault::kClose, kLeaveGroup});
  probe->Send(Leave(lobby_));
  ASSERT_TRUE(closed->WaitDelivered(60000));
  EXPECT_TRUE(chat_.WaitForOpenSessions(0));
  EXPECT_TRUE(probe->Messages().empty());

  SmartPtr<ChatProbe> again = Registered(context_);
  SmartPtr<kittest::RecordingCompletion> closedAgain = new kittest::RecordingCompletion();
  again->SetCloseCompletion(closedAgain);
  // A server-side close of every session reaches a freshly registered probe the same way.
  chat_.CloseSessions();
  ASSERT_TRUE(closedAgain->WaitDelivered(60000));
  EXPECT_TRUE(chat_.WaitForOpenSessions(0));
}

TEST_F(ChatServerTest, EveryPushBuilderWritesItsCodeAndFields) {
  SmartPtr<ChatProbe> probe = Registered(context_);
  std::vector<Bytes> pushes = {
      DataObjectCreated(1, "k", u"n", Bytes{9}),
      DataObjectDeleted(1, "k", u"n"),
      DataObjectModified(1, "k", u"n", 5, true, Bytes{}),
      GroupCaptainChanged(lobby_, 7),
      GroupDeleted(44),
      GroupFlagsChanged(lobby_, 1, 2),
      GroupInvitation(lobby_, 7, true, u"come"),
      GroupJoinAttempt(7, 8, u"let me in", 1),
      GroupMaxPlayersChanged(lobby_, 9),
      GroupNameChanged(lobby_, u"Hall"),
      GroupObserverCount(lobby_, 2),
      MemberFlagsChanged(lobby_, 7, 1),
      PeerData(7, Bytes{1, 2}),
      ServerShutdownAborted(),
      ServerShutdownStarted(u"bye", 60),
      GroupMemberCount(lobby_, 3),
  };
  // Pushes must arrive byte for byte and in order. Two byte layouts are spelled out below.
  for (const Bytes& push : pushes) chat_.PushToAll(push);
  ASSERT_TRUE(probe->WaitForMessages(pushes.size()));
  EXPECT_EQ(probe->Messages(), pushes);
  // Header 3 7 and code 14 come first. Then u16 id 1, string "k" with a u8 count, string "n" as a
  // u8 count and a UTF-16 unit, u16 data length 1, and the data byte 9.
  EXPECT_EQ(pushes[0], (Bytes{3, 7, 14, 1, 0, 1, 'k', 1, 'n', 0, 1, 0, 9}));
  // After id and both names come u16 5, the flag byte 1, and a zero u16 data length for the empty
  // data.
  EXPECT_EQ(pushes[2], (Bytes{3, 7, 16, 1, 0, 1, 'k', 1, 'n', 0, 5, 0, 1, 0, 0}));
}

TEST_F(ChatServerTest, ChatterLetsRoomPlayersTalk) {
  uint16_t rook = chat_.AddPlayer(u"rook");
  chat_.PlayerJoin(rook, lobby_);
  SmartPtr<ChatProbe> probe = Registered(context_);
  Exchange(probe, Join(lobby_, 0), 2);
  probe->ClearMessages();
  // Once started, rook's chatter in the lobby reaches bob, who has joined. Each line is checked
  // for its code and sender.
  chat_.StartChatter(lobby_, 10);
  ASSERT_TRUE(probe->WaitForMessages(2));
  for (const Bytes& line : probe->Messages()) {
    EXPECT_EQ(line[2], kPeerChat);
    // The sender id is the little-endian u16 right after the header.
    EXPECT_EQ(line[3] | (line[4] << 8), rook);
  }
}

}  // namespace
}  // namespace chate2e
