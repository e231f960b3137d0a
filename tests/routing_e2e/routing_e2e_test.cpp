// The chat client end to end: a SmartRoutingConnection against the
// emulated chat server over a real authenticated, encrypted connection.
#include <gtest/gtest.h>

#include "kit/routing/routing_group_ops.h"
#include "kit/routing/routing_pushed_ops.h"
#include "kit/routing/routing_register_op.h"
#include "kit/routing/routing_requests.h"
#include "kit/routing/smart_routing_connection.h"
#include "tests/login/login_test_util.h"
#include "tests/login/recorders.h"
#include "tests/peers/auth_server.h"
#include "tests/peers/chat_server.h"

namespace chate2e {
namespace {

using namespace QAVAPI;
using logintest::OpRecorder;
using peers::ChatFault;
using peers::ChatFaultStep;
using peers::ChatServer;

// Each test starts with bob's SmartRoutingConnection connected with auth type 2 but not
// registered. The server has Lobby with rook in it, and wren outside any group. Pushes that no
// request claims go to the chat, joined and left recorders.
class RoutingE2E : public logintest::LoginFixture {
 protected:
  void SetUp() override {
    LoginFixture::SetUp();
    auth_.AddAccount(u"bob", u"pwd");
    context_ = NewContext({auth_.Port()});
    ASSERT_EQ(context_->RefreshCertificateBlocking(30000), QS_Success);
    lobby_ = chat_.AddGroup(u"Lobby");
    rook_ = chat_.AddPlayer(u"rook");
    wren_ = chat_.AddPlayer(u"wren");
    chat_.PlayerJoin(rook_, lobby_);

    connection_ = new SmartRoutingConnection();
    // The ignore file lives beside the key store and is deleted in TearDown.
    connection_->SetIgnoreFilePath(keyStore_ + ".ignore");
    connection_->SetAuthContext(context_, 2);
    connection_->SetConnectCompletion(connected_);
    connection_->SetCloseCompletion(closed_);
    // Set before AuthConnect, so no push that arrives after the connect is missed.
    connection_->SetDefaultCompletion(kRoutingPeerChat, chat_lines_);
    connection_->SetDefaultCompletion(kRoutingClientJoinedGroup, joined_);
    connection_->SetDefaultCompletion(kRoutingClientLeftGroup, left_);
    connection_->AuthConnect(logintest::Loopback(chat_.Port()), 60000);
    ASSERT_TRUE(connected_->WaitFor(1));
    ASSERT_EQ(connected_->Statuses(), std::vector<KitStatus>{QS_Success});
  }
  void TearDown() override {
    // The connection is disposed first. Then every recorder is cleared so the operations they hold
    // are let go.
    connection_->Dispose();
    for (OpRecorder* recorder : {connected_.get(), closed_.get(), chat_lines_.get(), joined_.get(), left_.get(),
                                 requests_.get()})
      recorder->Clear();
    std::remove((keyStore_ + ".ignore").c_str());
    LoginFixture::TearDown();
  }

  // Runs op with the request recorder; its final status.
  KitStatus Run(RoutingOp* op) {
    // requests_ is shared by every Run. The status at the old count belongs to this op only if no
    // other op completes on it in between.
    size_t before = requests_->Count();
    op->SetCompletion(requests_);
    op->RunAsync();
    EXPECT_TRUE(requests_->WaitFor(before + 1));
    return requests_->Statuses().at(before);
  }
  KitStatus Register() {
    // Options 5 brings the client list too. That is why GetClient finds rook and wren at 785-787.
    return Run(new RoutingRegisterClientOp(connection_, u"", u"", 0, 0, 5, 0));
  }
  // kJoinWantsMembers defaults every join to asking for the member list. HeldPendingJoin checks
  // this at 998.
  KitStatus Join(int16_t group, uint8_t options = kJoinWantsMembers) {
    SmartPtr<RoutingJoinGroupOp> join = new RoutingJoinGroupOp(connection_);
    join->groupId = group;
    join->options = options;
    return Run(join);
  }
  // Registered, rooms listed, in the lobby.
  void Enter() {
    // Register, list, then join. The group list fills the group map before the join adds to it.
    // The join's own joined push is awaited so joined_ holds exactly this client's entry.
    ASSERT_EQ(Register(), QS_Success);
    ASSERT_EQ(Run(new RoutingGetGroupListOp(connection_, 255)), QS_Success);
    ASSERT_EQ(Join(lobby_), QS_Success);
    ASSERT_TRUE(joined_->WaitFor(1)) << "this client's own entry";
  }
  SmartPtr<RoutingPeerChatOp> Line(size_t i) {
    // The cast holds because only kRoutingPeerChat pushes go to chat_lines_ (716).
    return SmartPtr<RoutingPeerChatOp>(static_cast<RoutingPeerChatOp*>(chat_lines_->Op(i).get()));
  }
  size_t MemberCount(int16_t group) {
    // Holds the connection lock while reading the group map. A group that is not known counts as 0
    // members.
    ScopedLock guard(connection_->ConnectionLock());
    SmartPtr<RoutingGroupInfo> info = connection_->GetGroup(group);
    return info ? info->members.size() : 0;
  }

  peers::AuthServer auth_;
  ChatServer chat_;
  SmartPtr<AuthContext> context_;
  SmartPtr<SmartRoutingConnection> connection_;
  SmartPtr<OpRecorder> connected_ = new OpRecorder();
  SmartPtr<OpRecorder> closed_ = new OpRecorder();
  SmartPtr<OpRecorder> chat_lines_ = new OpRecorder();
  SmartPtr<OpRecorder> joined_ = new OpRecorder();
  SmartPtr<OpRecorder> left_ = new OpRecorder();
  SmartPtr<OpRecorder> requests_ = new OpRecorder();
  int16_t lobby_ = 0;
  uint16_t rook_ = 0, wren_ = 0;
};

TEST_F(RoutingE2E, RegisterListJoinChatLeave) {
  ASSERT_EQ(Register(), QS_Success);
  uint16_t me = connection_->GetOwnId();
  EXPECT_EQ(me, chat_.ClientId(u"bob"));
  // Registration stores both the server-given id and this client's own record.
  ASSERT_TRUE(connection_->GetOwnRecord());
  EXPECT_EQ(connection_->GetOwnRecord()->name, u"bob") << "the name the server gave";
  ASSERT_TRUE(connection_->GetClient(rook_));
  EXPECT_EQ(connection_->GetClient(rook_)->name, u"rook");
  EXPECT_EQ(connection_->GetClient(wren_)->name, u"wren");

  // The group list fills the group map with Lobby's flags and its one member, rook.
  ASSERT_EQ(Run(new RoutingGetGroupListOp(connection_, 255)), QS_Success);
  {
    ScopedLock guard(connection_->ConnectionLock());
    SmartPtr<RoutingGroupInfo> lobby = connection_->GetGroup(lobby_);
    ASSERT_TRUE(lobby);
    EXPECT_EQ(lobby->name, u"Lobby");
    EXPECT_EQ(lobby->groupFlags, kGroupFlagChatRoom);
    ASSERT_EQ(lobby->members.size(), 1u);
    EXPECT_EQ(lobby->members.begin()->first, rook_);
  }

  // Joining makes Lobby the default group and adds this client to its members. The server's own
  // member list confirms it at 803.
  ASSERT_EQ(Join(lobby_), QS_Success);
  EXPECT_EQ(connection_->GetDefaultGroup(), lobby_);
  EXPECT_EQ(MemberCount(lobby_), 2u);
  EXPECT_TRUE(chat_.WaitForMember(lobby_, me, true));

  // A typed line goes to the room; the server hands it to the players there
  // and back to this client.
  ASSERT_TRUE(connection_->HandleChatInput(u"hello all", -1));
  ASSERT_TRUE(chat_lines_->WaitFor(1));
  EXPECT_EQ(Line(0)->senderId, static_cast<int16_t>(me));
  EXPECT_EQ(Line(0)->text, u"hello all");
  ASSERT_TRUE(chat_.WaitUntil([&] { return chat_.Heard(rook_).size() == 1; }));
  EXPECT_EQ(chat_.Heard(rook_)[0].text, u"hello all");
  EXPECT_EQ(chat_.Heard(rook_)[0].recipients, std::vector<int16_t>{lobby_});

  // Emote and a private line to a client outside the room.
  connection_->SetLookupAllClients(true);
  // A leading ':' sends an emote without the colon. "/w wren" sends a private line to wren's id.
  // Neither call waits for the server.
  ASSERT_TRUE(connection_->HandleChatInput(u":waves", -1));
  ASSERT_TRUE(connection_->HandleChatInput(u"/w wren see you later", -1));
  ASSERT_TRUE(chat_.WaitUntil([&] { return chat_.Heard(wren_).size() == 1 && chat_.Heard(rook_).size() == 2; }));
  EXPECT_EQ(chat_.Heard(rook_)[1].chatFlags, peers::chat::kEmote);
  EXPECT_EQ(chat_.Heard(rook_)[1].text, u"waves");
  EXPECT_EQ(chat_.Heard(wren_)[0].chatFlags, peers::chat::kPrivate);
  EXPECT_EQ(chat_.Heard(wren_)[0].text, u"see you later");
  EXPECT_EQ(chat_.Heard(wren_)[0].recipients, std::vector<int16_t>{static_cast<int16_t>(wren_)});

  // A pushed line from a simulated player.
  ASSERT_TRUE(chat_lines_->WaitFor(2));  // the emote's echo
  ASSERT_TRUE(chat_.PlayerSay(rook_, lobby_, u"hi bob"));
  // Chat lines so far are: 0 the echo of "hello all", 1 the emote's echo, 2 rook's line. The
  // private line brings no echo here.
  ASSERT_TRUE(chat_lines_->WaitFor(3));
  EXPECT_EQ(Line(2)->senderId, static_cast<int16_t>(rook_));
  EXPECT_EQ(Line(2)->text, u"hi bob");
  EXPECT_EQ(Line(2)->recipients, std::vector<int16_t>{lobby_});

  SmartPtr<OpRecorder> leaving = new OpRecorder();
  // The leave's own status goes to leaving. The left push goes to left_, and the member count
  // drops back to rook alone.
  connection_->LeaveGroup(lobby_, leaving);
  ASSERT_TRUE(leaving->WaitFor(1));
  EXPECT_EQ(leaving->Statuses(), std::vector<KitStatus>{QS_Success});
  leaving->Clear();
  EXPECT_TRUE(chat_.WaitForMember(lobby_, me, false));
  ASSERT_TRUE(left_->WaitFor(1));
  EXPECT_EQ(MemberCount(lobby_), 1u);
}

TEST_F(RoutingE2E, PlayersEnteringAndLeavingTheRoomReachTheBookkeeping) {
  Enter();
  ASSERT_TRUE(chat_.PlayerJoin(wren_, lobby_));
  // joined_ already holds this client's own entry from Enter, so wren's entry is at index 1.
  ASSERT_TRUE(joined_->WaitFor(2));
  auto* joined = static_cast<RoutingClientJoinedGroupOp*>(joined_->Op(1).get());
  EXPECT_EQ(joined->clientId, static_cast<int16_t>(wren_));
  EXPECT_EQ(joined->clientName, u"wren");
  EXPECT_EQ(MemberCount(lobby_), 3u);

  chat_.RemovePlayer(wren_);
  ASSERT_TRUE(left_->WaitFor(1));
  EXPECT_EQ(static_cast<RoutingClientLeftGroupOp*>(left_->Op(0).get())->clientId, static_cast<int16_t>(wren_));
  // The server's goodbye (10) follows the room's (9): wait for a later push.
  ASSERT_TRUE(chat_.PlayerSay(rook_, lobby_, u"bye wren"));
  ASSERT_TRUE(chat_lines_->WaitFor(1));
  EXPECT_EQ(MemberCount(lobby_), 2u);
  EXPECT_FALSE(connection_->GetClient(wren_));
}

TEST_F(RoutingE2E, CreatingARoomWithJoin) {
  ASSERT_EQ(Register(), QS_Success);
  SmartPtr<RoutingCreateGroupOp> create = new RoutingCreateGroupOp(connection_);
  // -1 lets the server pick the id. After Run, groupId holds the id the server gave.
  create->groupId = -1;
  create->name = u"Den";
  create->maxPlayers = 8;
  create->join = 1;
  create->groupFlags = kGroupFlagChatRoom;
  ASSERT_EQ(Run(create), QS_Success);
  EXPECT_EQ(create->name, u"Den");
  EXPECT_TRUE(connection_->GetGroup(create->groupId)) << "announced by the server's push";
  EXPECT_EQ(chat_.Members(create->groupId), std::vector<uint16_t>{connection_->GetOwnId()});
}

TEST_F(RoutingE2E, NoticesAndRepliesWithTheReplyFlag) {
  Enter();
  SmartPtr<OpRecorder> notices = new OpRecorder();
  connection_->SetDefaultCompletion(kRoutingYouWereMuted, notices);
  connection_->SetDefaultCompletion(kRoutingYouWereBanned, notices);
  // Both sanctions go to the same recorder, so the mute is Op(0) and the ban is Op(1).
  ASSERT_TRUE(chat_.PlayerMutes(connection_->GetOwnId(), lobby_, true, 600, u"calm"));
  ASSERT_TRUE(chat_.PlayerBans(connection_->GetOwnId(), -1, true, 0, u"gone"));
  ASSERT_TRUE(notices->WaitFor(2));
  auto* muted = static_cast<RoutingSanctionNoticeOp*>(notices->Op(0).get());
  EXPECT_EQ(muted->GetType(), kRoutingYouWereMuted);
  EXPECT_EQ(muted->groupId, lobby_);
  EXPECT_TRUE(muted->on);
  EXPECT_EQ(muted->seconds, 600);
  EXPECT_EQ(muted->reason, u"calm");
  EXPECT_EQ(notices->Op(1)->GetStatus(), QS_Success);
  EXPECT_EQ(static_cast<RoutingSanctionNoticeOp*>(notices->Op(1).get())->GetType(), kRoutingYouWereBanned);
  notices->Clear();

  SmartPtr<OpRecorder> sent = new OpRecorder();
  // Group 77 does not exist, and the server's refusal maps to QS_RoutingServG2_GroupDoesNotExist.
  // The line to the lobby succeeds. Each status is asked for through kChatWantsReply.
  connection_->SendChatToOne(u"no such room", kChatWantsReply, 77, sent);
  connection_->SendChatToOne(u"here", kChatWantsReply, lobby_, sent);
  ASSERT_TRUE(sent->WaitFor(2));
  EXPECT_EQ(sent->Statuses(), (std::vector<KitStatus>{QS_RoutingServG2_GroupDoesNotExist, QS_Success}));
  sent->Clear();
}

// A private line to one player is a clear frame of 13 + 2 * length bytes. The
// session's encryption adds a header and pads to whole blocks, so frames
// from 32,758 bytes on fit the 2-byte length only in the clear: such a line
// ends alone with 100006 and the connection goes on, also when it was
// started before the handshake ended.
TEST_F(RoutingE2E, ALineTooLongOnceEncryptedEndsAloneAndTheConnectionStays) {
  // Turns a target frame size into text units: (frame - 13) / 2. For example, 32757 gives 16372
  // units, and 13 + 2 * 16372 = 32757. A frame of 15 gives a one-unit line.
  auto line = [](SmartRoutingConnection* connection, size_t frame, int16_t recipient) {
    SmartPtr<RoutingSendChatOp> op = new RoutingSendChatOp(connection);
    op->chatFlags = kChatWantsReply | kChatPrivate;
    op->text = std::u16string((frame - 13) / 2, u'a');
    op->recipients = {recipient};
    return op;
  };
  Enter();
  // A player, not the room: the server's copy of the line back to this
  // client would not fit its own frame.
  int16_t rook = static_cast<int16_t>(rook_);
  struct Case {
    size_t frame;
    KitStatus status;
  } cases[] = {{32757, QS_Success}, {32759, QS_InvalidMessage}, {32767, QS_InvalidMessage}, {32769, QS_InvalidMessage}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(Run(line(connection_, c.frame, rook)), c.status);
    // A short line after each refused one still succeeds, showing the refusal left the connection
    // usable.
    EXPECT_EQ(Run(line(connection_, 15, rook)), QS_Success) << "the next line still goes";
  }
  EXPECT_EQ(closed_->Count(), 0u);
  // No close happened and no request was left waiting.
  EXPECT_EQ(connection_->PendingCount(), 0u);

  // This connection does not wait for its handshake. The oversized line and the registration are
  // both started while authenticating, in that order.
  SmartPtr<SmartRoutingConnection> early = new SmartRoutingConnection();
  early->SetIgnoreFilePath("");
  early->SetAuthContext(context_, 2);
  SmartPtr<OpRecorder> connected = new OpRecorder();
  early->SetConnectCompletion(connected);
  early->AuthConnect(logintest::Loopback(chat_.Port()), 60000);
  SmartPtr<OpRecorder> steps = new OpRecorder();
  SmartPtr<RoutingOp> earlyLine = line(early, 32767, rook);
  earlyLine->SetCompletion(steps);
  earlyLine->RunAsync();
  SmartPtr<RoutingOp> registration = new RoutingRegisterClientOp(early, u"", u"", 0, 0, 5, 0);
  registration->SetCompletion(steps);
  registration->RunAsync();
  ASSERT_TRUE(steps->WaitFor(2));
  // The line ends first with QS_InvalidMessage, and the registration queued after it still
  // succeeds.
  EXPECT_EQ(steps->Statuses(), (std::vector<KitStatus>{QS_InvalidMessage, QS_Success}));
  EXPECT_EQ(connected->Statuses(), std::vector<KitStatus>{QS_Success});
  early->Dispose();
  steps->Clear();
  connected->Clear();
}

// Each fault the server can be made to commit, and what the request it hits
// ends with; the connection serves the next request as before.
TEST_F(RoutingE2E, ServerFaults) {
  Enter();
  int16_t den = chat_.AddGroup(u"Den");
  struct Case {
    const char* name;
    ChatFaultStep step;
    int16_t group;
    KitStatus expected;
  } cases[] = {
      {"truncated join reply", {ChatFault::kTruncate, peers::chat::kJoinGroup}, lobby_,
       QS_RoutingOp_ReplyUnpackFailure},
      {"unknown code first", {ChatFault::kUnknownCodeFirst, peers::chat::kJoinGroup}, lobby_, QS_Success},
      {"another group's reply first", {ChatFault::kOtherGroupFirst, peers::chat::kJoinGroup}, lobby_, QS_Success},
      {"pending first", {ChatFault::kPendingFirst, peers::chat::kJoinGroup}, den, QS_Success},
      {"refused", {ChatFault::kStatus, peers::chat::kJoinGroup, -2518}, lobby_, QS_RoutingServG2_GroupClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat_.AddFault(c.step);
    EXPECT_EQ(Join(c.group), c.expected);
    // The group list after each case shows the connection still serves requests, and the join left
    // nothing waiting.
    EXPECT_EQ(Run(new RoutingGetGroupListOp(connection_, 255)), QS_Success) << "the next request still works";
    EXPECT_EQ(connection_->PendingCount(), 0u);
  }
}

TEST_F(RoutingE2E, HeldPendingJoinKeepsWaitingUntilTheDecision) {
  ASSERT_EQ(Register(), QS_Success);
  ChatFaultStep hold{ChatFault::kPendingFirst, peers::chat::kJoinGroup};
  hold.hold = true;
  chat_.AddFault(hold);
  SmartPtr<RoutingJoinGroupOp> join = new RoutingJoinGroupOp(connection_);
  join->groupId = lobby_;
  join->options = kJoinWantsMembers;
  SmartPtr<OpRecorder> joining = new OpRecorder();
  join->SetCompletion(joining);
  join->RunAsync();
  // The server's own push after the pending answer shows it was handled.
  ASSERT_TRUE(joined_->WaitFor(1));
  EXPECT_EQ(joining->Count(), 0u);
  EXPECT_EQ(connection_->PendingCount(), 1u);
  chat_.ReleaseHeld();
  ASSERT_TRUE(joining->WaitFor(1));
  EXPECT_EQ(joining->Statuses(), std::vector<KitStatus>{QS_Success});
  // After the release, the member list holds rook and this client.
  EXPECT_EQ(join->members.size(), 2u);
  joining->Clear();
}

TEST_F(RoutingE2E, RegistrationRefusedEndsAtOnce) {
  ChatFaultStep refused{ChatFault::kStatus, peers::chat::kRegisterClient, -2503};
  // The failure is followed by the client list that a successful registration would bring.
  refused.sendRest = true;
  chat_.AddFault(refused);
  EXPECT_EQ(Register(), QS_RoutingServG2_ClientAlreadyExists);
  EXPECT_FALSE(connection_->IsRegistered());
  // This registration succeeds, showing the stray client list from the refused one was not taken
  // as its reply.
  EXPECT_EQ(Register(), QS_Success) << "the dropped client list took no later request";
  EXPECT_TRUE(connection_->IsRegistered());
}

TEST_F(RoutingE2E, ServerClosingTheSocketEndsEveryPendingRequest) {
  Enter();
  // The server records the leave and answers nothing. Waiting until it is received ensures the
  // close comes while the leave is pending.
  chat_.AddFault({ChatFault::kSilence, peers::chat::kLeaveGroup});
  SmartPtr<OpRecorder> leaving = new OpRecorder();
  connection_->LeaveGroup(lobby_, leaving);
  ASSERT_TRUE(chat_.WaitForReceived(peers::chat::kLeaveGroup, 1));
  chat_.CloseSessions();
  ASSERT_TRUE(leaving->WaitFor(1));
  // Closing ends the waiting leave with QS_Killed. It also clears the registration and the pending
  // list, but keeps the group map.
  EXPECT_EQ(leaving->Statuses(), std::vector<KitStatus>{QS_Killed});
  leaving->Clear();
  ASSERT_TRUE(closed_->WaitFor(1));
  EXPECT_FALSE(connection_->IsRegistered());
  EXPECT_EQ(connection_->PendingCount(), 0u);
  EXPECT_TRUE(connection_->GetGroup(lobby_)) << "the maps stay";
}

TEST_F(RoutingE2E, RequestsStartedWhileAuthenticatingFollowTheHandshake) {
  SmartPtr<SmartRoutingConnection> early = new SmartRoutingConnection();
  early->SetIgnoreFilePath("");
  early->SetAuthContext(context_, 2);
  SmartPtr<OpRecorder> connected = new OpRecorder();
  SmartPtr<OpRecorder> steps = new OpRecorder();
  early->SetConnectCompletion(connected);
  early->AuthConnect(logintest::Loopback(chat_.Port()), 60000);
  // Both requests are started before the handshake completes. They run after it, in order, and
  // both succeed.
  SmartPtr<RoutingOp> registration = new RoutingRegisterClientOp(early, u"", u"", 0, 0, 5, 0);
  registration->SetCompletion(steps);
  registration->RunAsync();
  early->SetClientFlags(8, 8, 0, 0, steps);
  ASSERT_TRUE(steps->WaitFor(2));
  EXPECT_EQ(steps->Statuses(), (std::vector<KitStatus>{QS_Success, QS_Success}));
  EXPECT_EQ(connected->Statuses(), std::vector<KitStatus>{QS_Success});
  uint16_t id = early->GetOwnId();
  bool flagged = false;
  // Finds this client's own entry on the server and checks that the flags set by 1039 reached it.
  for (const peers::ChatClientInfo& client : chat_.Clients()) flagged |= client.id == id && client.flags == 8;
  EXPECT_TRUE(flagged);
  early->Dispose();
  steps->Clear();
  connected->Clear();
}

// A message the server sends in the clear on the encrypted session fails
// the session's decryption, which ends the receive and closes the
// connection: the forged message reaches nothing, the request waiting ends
// with 100002, and a new connection works.
TEST_F(RoutingE2E, PlainMessageFromTheServerClosesTheConnection) {
  struct Case {
    const char* name;
    bool pushed;  // a forged chat line; else a clear copy of the join's reply ahead of the sealed one
  } cases[] = {{"pushed chat line", true}, {"reply in the clear", false}};
  // SetUp already brought one connect completion and no close. Each case adds one of each as the
  // same connection reconnects.
  size_t connects = 1;
  size_t closes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass registers and joins again on the new session.
    Enter();
    SmartPtr<OpRecorder> waiting = new OpRecorder();
    if (c.pushed) {
      // A silenced leave leaves a request waiting while the forged line arrives in the clear.
      chat_.AddFault({ChatFault::kSilence, peers::chat::kLeaveGroup});
      connection_->LeaveGroup(lobby_, waiting);
      ASSERT_TRUE(chat_.WaitForReceived(peers::chat::kLeaveGroup, 1));
      chat_.PushUnsealed(peers::chat::PeerChat(rook_, 0, u"forged", {lobby_}));
    } else {
      // The server sends a plain join reply with status -2521 ahead of the sealed one.
      chat_.AddFault({ChatFault::kPlainFirst, peers::chat::kJoinGroup, -2521});
      SmartPtr<RoutingJoinGroupOp> join = new RoutingJoinGroupOp(connection_);
      join->groupId = lobby_;
      join->options = kJoinWantsMembers;
      join->SetCompletion(waiting);
      join->RunAsync();
    }
    ASSERT_TRUE(closed_->WaitFor(++closes));
    EXPECT_EQ(closed_->Statuses().back(), QS_AuthSession_DecryptUnpackFailure);
    ASSERT_TRUE(waiting->WaitFor(1));
    EXPECT_EQ(waiting->Statuses(), std::vector<KitStatus>{QS_Killed});
    waiting->Clear();
    EXPECT_EQ(connection_->PendingCount(), 0u);
    // No recorded chat line carries the forged text.
    for (size_t i = 0; i < chat_lines_->Count(); ++i) EXPECT_NE(Line(i)->text, u"forged");

    connection_->AuthConnect(logintest::Loopback(chat_.Port()), 60000);
    ASSERT_TRUE(connected_->WaitFor(++connects));
    ASSERT_EQ(connected_->Statuses().back(), QS_Success);
    // One open session shows the server dropped the closed one.
    ASSERT_TRUE(chat_.WaitForOpenSessions(1)) << "the old session is gone";
    // Cleared so the next Enter's joined_ wait and the final chat line check count from zero.
    joined_->Clear();
    chat_lines_->Clear();
  }
  Enter();
  // After both forced closes, a real line from rook reaches the reconnected client.
  ASSERT_TRUE(chat_.PlayerSay(rook_, lobby_, u"real"));
  ASSERT_TRUE(chat_lines_->WaitFor(1));
  EXPECT_EQ(Line(0)->text, u"real");
}

}  // namespace
}  // namespace chate2e
