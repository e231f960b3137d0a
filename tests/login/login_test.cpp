/*
 * Runs logins against a local AuthServer, in blocking and async mode. A first login sends messages
 * 1, 3 and 5. A second one, holding a valid block, starts at 3. The tests check what the server
 * decoded from the login request, how the key store records the challenge keys and dates them, and
 * which server faults move the login on to the next server. The Refresh tests show that ops
 * waiting at the same time share one fetch of the certificate and its result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kit/auth/light_get_cert_op.h"
#include "kit/auth/verifier_key.h"
#include "tests/login/login_test_util.h"
#include "tests/peers/auth_server.h"

namespace logintest {
namespace {

using peers::AuthFault;
using peers::AuthScript;
using peers::AuthServer;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Modes instantiation runs each test once per mode.
class LoginExchange : public LoginFixture, public ::testing::WithParamInterface<Mode> {};

TEST_P(LoginExchange, FreshIdentityRunsTheWholeExchangeThenStartsAtTheLoginRequest) {
  AuthServer server;
  server.AddAccount(u"bob", u"pwd");
  AuthScript script;
  script.challenges = 1;
  // The server's clock runs 1000 s ahead, so the identity's TimeDelta should come out near 1000.
  script.clockOffset = 1000;
  server.SetScript(script);
  SmartPtr<AuthContext> context = NewContext({server.Port()});

  ASSERT_EQ(Login(context, GetParam()), QS_Success);
  EXPECT_EQ(server.MessageTypes(), (std::vector<uint16_t>{1, 3, 5}));
  EXPECT_EQ(server.Messages().at(0), (peers::Bytes{5, 12, 0, 1, 0})) << "message 1 is 9 bytes with its prefix";

  std::vector<peers::LoginRecord> logins = server.Logins();
  ASSERT_EQ(logins.size(), 1u);
  const peers::LoginRecord& login = logins[0];
  ASSERT_TRUE(login.decoded);
  EXPECT_EQ(login.sessionKey.size(), 8u);
  // The key prefix the server saw is the session key's first two bytes.
  EXPECT_EQ(login.keyPrefix, login.sessionKey.substr(0, 2));
  EXPECT_EQ(login.blockId, peers::TestAuthKeys().blockId);
  EXPECT_EQ(login.innerBlockId, login.blockId);
  EXPECT_EQ(login.kind, 14u);
  EXPECT_EQ(login.user, u"bob");
  EXPECT_EQ(login.password, u"pwd");
  EXPECT_EQ(login.newPassword, u"");
  EXPECT_EQ(login.loginDataFlag, 0);
  EXPECT_EQ(login.communities, std::vector<std::u16string>{u"QAV"});
  EXPECT_EQ(login.itemCount, 0) << "the key store was empty";
  // key 2, block id 2, kind 4, user 2 + 6, password 2 + 6, new password 2,
  // login data 1 + 1 + (2 + 6) + 2.
  EXPECT_EQ(login.plaintext.size(), 38u);
  EXPECT_EQ(server.ChallengeAnswers(), std::vector<std::string>{std::string(1, '\0')});

  SmartPtr<AuthPeerData> peer = context->GetPeerData();
  EXPECT_TRUE(peer->IsValid());
  EXPECT_TRUE(peer->Certificate2()->valid());
  // Within 2 s of the scripted offset, and SecondsLeft within 5 s of the certificate's 3600 s
  // lifetime.
  EXPECT_NEAR(peer->TimeDelta(), 1000, 2);
  EXPECT_NEAR(peer->SecondsLeft(), 3600, 5);

  // The challenge's first 8 bytes, dated issue + lifetime + 120.
  std::vector<KeyStoreEntry> entries = context->KeyStoreEntries();
  ASSERT_EQ(entries.size(), 1u);
  std::string challenge = server.ChallengesSent().at(0);
  EXPECT_EQ(std::string(entries[0].key.begin(), entries[0].key.end()), challenge.substr(0, 8));
  int32_t issue = static_cast<int32_t>(peer->Certificate()->issueTime());
  // The key is dated issue + 3600 + 120.
  EXPECT_EQ(entries[0].expiry, static_cast<uint32_t>(issue + 3600 + 120));
  std::string file = ReadFile(keyStore_);
  // 13 bytes: the count byte, a 4-byte expiry and the 8-byte key.
  ASSERT_EQ(file.size(), 13u);
  EXPECT_EQ(file[0], 1);
  // substr(5) skips the count byte and the expiry and leaves the stored key.
  EXPECT_EQ(file.substr(5), challenge.substr(0, 8));

  server.ClearRecords();
  ASSERT_EQ(Login(context, GetParam()), QS_Success);
  EXPECT_EQ(server.MessageTypes(), (std::vector<uint16_t>{3, 5})) << "a valid block skips message 1";
  ASSERT_EQ(server.Logins().size(), 1u);
  // The second login sends the key stored by the first, and its own challenge adds a second entry.
  EXPECT_EQ(server.Logins()[0].itemCount, 1);
  EXPECT_EQ(server.Logins()[0].storedKeys, std::vector<std::string>{challenge.substr(0, 8)});
  EXPECT_EQ(context->KeyStoreEntries().size(), 2u);
}

TEST_P(LoginExchange, AccountCreationSendsKind15) {
  AuthServer server;
  SmartPtr<AuthContext> context = NewContext({server.Port()}, u"newcomer", u"pw");
  ASSERT_EQ(Login(context, GetParam(), true), QS_Success);
  ASSERT_EQ(server.Logins().size(), 1u);
  EXPECT_EQ(server.Logins()[0].kind, 15u);
  EXPECT_TRUE(server.HasAccount(u"newcomer"));
  // Creating the same account again fails with QS_AuthServ_UserExists, while a plain login still
  // succeeds.
  EXPECT_EQ(Login(context, GetParam(), true), QS_AuthServ_UserExists);
  EXPECT_EQ(Login(context, GetParam()), QS_Success);
}

TEST_P(LoginExchange, WrongPasswordIsFinalAndTakesThePendingKeyBack) {
  AuthServer first, second;
  AuthScript script;
  script.challenges = 1;
  first.SetScript(script);
  first.AddAccount(u"bob", u"other");
  second.AddAccount(u"bob", u"pwd");
  SmartPtr<AuthContext> context = NewContext({first.Port(), second.Port()});
  EXPECT_EQ(Login(context, GetParam()), QS_AuthServ_BadPassword);
  EXPECT_EQ(first.MessageTypes(), (std::vector<uint16_t>{1, 3, 5}));
  // The first server's refusal stops the login, and the second server is never contacted.
  EXPECT_EQ(second.Connections(), 0) << "a refusal is final";
  // The pending key from the refused login's challenge is removed, and the file is rewritten with
  // a count byte of 0.
  EXPECT_TRUE(context->KeyStoreEntries().empty());
  EXPECT_EQ(ReadFile(keyStore_), std::string(1, '\0'));
  EXPECT_FALSE(context->GetPeerData()->IsValid());
}

// name labels the failure messages, fault is what the first server does wrong, and challenges is
// how many challenges it sends.
struct FailoverCase {
  const char* name;
  AuthFault fault;
  int challenges;
};

class LoginFailover : public LoginFixture, public ::testing::WithParamInterface<std::tuple<FailoverCase, Mode>> {};

TEST_P(LoginFailover, BadReplyMovesOnToTheNextServer) {
  const FailoverCase& c = std::get<0>(GetParam());
  AuthServer bad, good;
  AuthScript script;
  script.fault = c.fault;
  script.challenges = c.challenges;
  bad.SetScript(script);
  bad.AddAccount(u"bob", u"pwd");
  good.AddAccount(u"bob", u"pwd");
  SmartPtr<AuthContext> context = NewContext({bad.Port(), good.Port()});
  ASSERT_EQ(Login(context, std::get<1>(GetParam())), QS_Success) << c.name;
  EXPECT_EQ(bad.Connections(), 1) << c.name;
  EXPECT_EQ(good.Connections(), 1) << c.name;
  EXPECT_TRUE(context->GetPeerData()->IsValid()) << c.name;
  // After the failover the failed server is moved to the end of the context's server list.
  EXPECT_EQ(dirtest::Ports(context->GetServerContext()), (std::vector<uint16_t>{good.Port(), bad.Port()}))
      << c.name << ": the failed server goes last";

  // With only the bad server the login fails and keeps the identity.
  SmartPtr<AuthContext> alone = NewContext({bad.Port()});
  // With no good server the login fails, and the identity stays unusable.
  EXPECT_EQ(Login(alone, std::get<1>(GetParam())), QS_ServerReq_FailedAllServers) << c.name;
  EXPECT_FALSE(alone->GetPeerData()->IsValid()) << c.name;
}

const FailoverCase kFailoverCases[] = {
    {"block signed by another key", AuthFault::kRogueBlock, 0},
    {"status -1", AuthFault::kStatusFailure, 0},
    {"wrong session-key echo", AuthFault::kWrongEcho, 0},
    {"missing certificate", AuthFault::kOneCertificate, 0},
    {"no certificate", AuthFault::kNoCertificate, 1},
    {"undecryptable challenge", AuthFault::kUndecryptableChallenge, 1},
    {"short challenge", AuthFault::kShortChallenge, 1},
    {"wrong header", AuthFault::kWrongHeader, 0},
};

// Each fault runs in both modes, so 8 cases give 16 tests.
INSTANTIATE_TEST_SUITE_P(Faults, LoginFailover,
                         ::testing::Combine(::testing::ValuesIn(kFailoverCases),
                                            ::testing::Values(Mode::kBlocking, Mode::kAsync)),
                         [](const auto& info) { return dirtest::CaseAndModeName(info); });

INSTANTIATE_TEST_SUITE_P(Modes, LoginExchange, ::testing::Values(Mode::kBlocking, Mode::kAsync),
                         [](const auto& info) { return dirtest::ModeName(info.param); });

class LoginReplies : public LoginFixture {};

// With a 500 s certificate, the pending key is dated about ServerNow + 500 + 120 even though the
// reply is refused.
TEST_F(LoginReplies, OneCertificateDatesTheKeyStoreBeforeTheReplyIsRefused) {
  AuthServer server;
  AuthScript script;
  script.fault = AuthFault::kOneCertificate;
  script.challenges = 1;
  script.certificateLifetime = 500;
  server.SetScript(script);
  server.AddAccount(u"bob", u"pwd");
  SmartPtr<AuthContext> context = NewContext({server.Port()});
  EXPECT_EQ(Login(context, Mode::kBlocking), QS_ServerReq_FailedAllServers);
  std::vector<KeyStoreEntry> entries = context->KeyStoreEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NEAR(static_cast<double>(entries[0].expiry), peers::ServerNow() + 500.0 + 120.0, 5.0);
}

TEST_F(LoginReplies, ReplyWithoutCertificateLeavesTheKeyStoreAsItWas) {
  AuthServer server;
  AuthScript script;
  script.fault = AuthFault::kNoCertificate;
  script.challenges = 2;
  server.SetScript(script);
  server.AddAccount(u"bob", u"pwd");
  SmartPtr<AuthContext> context = NewContext({server.Port()});
  EXPECT_EQ(Login(context, Mode::kAsync), QS_ServerReq_FailedAllServers);
  std::vector<KeyStoreEntry> entries = context->KeyStoreEntries();
  // Two challenges leave two pending keys, and neither is dated because no certificate arrived.
  ASSERT_EQ(entries.size(), 2u) << "each challenge adds a pending key";
  EXPECT_EQ(entries[0].expiry, 0u);
  EXPECT_EQ(entries[1].expiry, 0u);
}

TEST_F(LoginReplies, ReplyWithoutPrivateKeySucceedsButLeavesNoUsableIdentity) {
  AuthServer server;
  AuthScript script;
  script.fault = AuthFault::kNoPrivateKey;
  server.SetScript(script);
  server.AddAccount(u"bob", u"pwd");
  SmartPtr<AuthContext> context = NewContext({server.Port()});
  EXPECT_EQ(Login(context, Mode::kBlocking), QS_Success);
  EXPECT_TRUE(context->GetPeerData()->Certificate()->valid());
  // The certificate arrives, but without a private key the identity is not usable.
  EXPECT_FALSE(context->GetPeerData()->IsValid());
}

TEST_F(LoginReplies, ReplyWithoutSessionKeyEchoIsAccepted) {
  AuthServer server;
  AuthScript script;
  script.fault = AuthFault::kNoEcho;
  server.SetScript(script);
  server.AddAccount(u"bob", u"pwd");
  SmartPtr<AuthContext> context = NewContext({server.Port()});
  EXPECT_EQ(Login(context, Mode::kBlocking), QS_Success) << "the echo is checked only when the server sends one";
  EXPECT_TRUE(context->GetPeerData()->IsValid());
}

TEST_F(LoginReplies, NewBlockInTheReplyReplacesTheOldOne) {
  AuthServer server;
  AuthScript script;
  script.sendBlock = true;
  server.SetScript(script);
  server.AddAccount(u"bob", u"pwd");
  SmartPtr<AuthContext> context = NewContext({server.Port()});
  ASSERT_EQ(Login(context, Mode::kAsync), QS_Success);
  EXPECT_TRUE(context->GetPeerData()->PubKeyBlock()->valid());
}

TEST_F(LoginReplies, TwoLoginsSealTheirSessionKeysWithDifferentEphemeralValues) {
  AuthServer server;
  server.AddAccount(u"bob", u"pwd");
  SmartPtr<AuthContext> context = NewContext({server.Port()});
  ASSERT_EQ(Login(context, Mode::kBlocking), QS_Success);
  ASSERT_EQ(Login(context, Mode::kAsync), QS_Success);
  std::vector<peers::LoginRecord> logins = server.Logins();
  ASSERT_EQ(logins.size(), 2u);
  // u32 block count, then a and b of the key's width.
  size_t width = static_cast<size_t>(peers::TestAuthKeys().block.Width());
  // Each sealed key starts with a 4-byte block count, so the width bytes after it differ between
  // the two logins.
  ASSERT_GE(logins[0].sealedKey.size(), 4 + 2 * width);
  ASSERT_GE(logins[1].sealedKey.size(), 4 + 2 * width);
  EXPECT_NE(logins[0].sealedKey.substr(4, width), logins[1].sealedKey.substr(4, width));
  EXPECT_NE(logins[0].sessionKey, logins[1].sessionKey);
}

TEST_F(LoginReplies, NewPasswordIsSentAndBecomesTheIdentitysOnSuccess) {
  AuthServer server;
  server.AddAccount(u"bob", u"pwd");
  SmartPtr<AuthContext> context = NewContext({server.Port()});
  SmartPtr<GetCertOp> op = new GetCertOp(context);
  op->SetNewPassword(u"fresh");
  ASSERT_EQ(RunRequest(op, Mode::kAsync, 60000), QS_Success);
  ASSERT_EQ(server.Logins().size(), 1u);
  // The server gets the current password for the login along with the new one, and the context
  // keeps the new one once the login succeeds.
  EXPECT_EQ(server.Logins()[0].password, u"pwd");
  EXPECT_EQ(server.Logins()[0].newPassword, u"fresh");
  EXPECT_EQ(context->GetPassword(), u"fresh");
}

TEST_F(LoginReplies, NoVerifierKeyRefusesToLogIn) {
  std::string garbled = keyStore_ + ".pub";
  std::ofstream(garbled, std::ios::binary) << "not a key";
  // A key file that does not parse fails to load.
  ASSERT_FALSE(LoadVerifierKeyFile(garbled));
  AuthServer server;
  SmartPtr<AuthContext> context = NewContext({server.Port()});
  // Without a verifier key the login is refused before any connection.
  EXPECT_EQ(Login(context, Mode::kAsync), QS_GetCert_NeedVerifierKey);
  EXPECT_EQ(server.Connections(), 0);
  // Restores the verifier key so later tests can log in.
  ResetVerifierKeyForTest();
  std::remove(garbled.c_str());
}

TEST_F(LoginReplies, EmptyServerListEndsAtOnce) {
  SmartPtr<AuthContext> context = NewContext({});
  // An empty server list ends the fetch at once with QS_ServerReq_NoServersSpecified.
  EXPECT_EQ(context->RefreshCertificateBlocking(5000), QS_ServerReq_NoServersSpecified);
  EXPECT_EQ(context->GetStatus(), QS_ServerReq_NoServersSpecified);
}

class Refresh : public LoginFixture {};

TEST_F(Refresh, TwoWaitingOpsShareOneFetchAndItsOutcome) {
  AuthServer server;
  server.AddAccount(u"bob", u"pwd");
  SmartPtr<AuthContext> context = NewContext({server.Port()});
  EXPECT_EQ(context->GetStatus(), QS_None);
  SmartPtr<LightGetCertOp> first = new LightGetCertOp(), second = new LightGetCertOp();
  SmartPtr<kittest::RecordingCompletion> firstDone = new kittest::RecordingCompletion();
  SmartPtr<kittest::RecordingCompletion> secondDone = new kittest::RecordingCompletion();
  first->SetCompletion(firstDone);
  second->SetCompletion(secondDone);
  context->RefreshCertificate(first.get(), -1);
  context->RefreshCertificate(second.get(), 60000);
  // A call with no op joins the same fetch, and the server still records a single login.
  context->RefreshCertificate(nullptr, -1);
  ASSERT_TRUE(firstDone->WaitDelivered(60000));
  ASSERT_TRUE(secondDone->WaitDelivered(60000));
  EXPECT_EQ(firstDone->Statuses(), std::vector<KitStatus>{QS_Success});
  EXPECT_EQ(secondDone->Statuses(), std::vector<KitStatus>{QS_Success});
  EXPECT_EQ(server.Logins().size(), 1u) << "one fetch for all waiting ops";
  ASSERT_TRUE(first->GetPeerData());
  // Both ops get the same peer data object as the context.
  EXPECT_EQ(first->GetPeerData().get(), second->GetPeerData().get());
  EXPECT_EQ(first->GetPeerData().get(), context->GetPeerData().get());
  EXPECT_EQ(context->GetStatus(), QS_Success);
}

TEST_F(Refresh, FailedFetchFinishesWaitingOpsWithItsStatusAndNoData) {
  AuthServer server;
  server.AddAccount(u"bob", u"other");
  SmartPtr<AuthContext> context = NewContext({server.Port()});
  SmartPtr<LightGetCertOp> first = new LightGetCertOp(), second = new LightGetCertOp();
  SmartPtr<kittest::RecordingCompletion> firstDone = new kittest::RecordingCompletion();
  SmartPtr<kittest::RecordingCompletion> secondDone = new kittest::RecordingCompletion();
  first->SetCompletion(firstDone);
  second->SetCompletion(secondDone);
  context->RefreshCertificate(first.get(), -1);
  context->RefreshCertificate(second.get(), -1);
  ASSERT_TRUE(firstDone->WaitDelivered(60000));
  ASSERT_TRUE(secondDone->WaitDelivered(60000));
  // A refused fetch finishes every waiting op with its own status and no peer data.
  EXPECT_EQ(firstDone->Statuses(), std::vector<KitStatus>{QS_AuthServ_BadPassword});
  EXPECT_EQ(secondDone->Statuses(), std::vector<KitStatus>{QS_AuthServ_BadPassword});
  EXPECT_FALSE(first->GetPeerData());
  EXPECT_EQ(context->GetStatus(), QS_AuthServ_BadPassword);
}

TEST_F(Refresh, WaitingOpThatTimesOutIsNotFinishedAgain) {
  AuthServer server;
  AuthScript script;
  script.fault = AuthFault::kSilence;
  server.SetScript(script);
  SmartPtr<AuthContext> context = NewContext({server.Port()});
  context->SetRequestTimeouts(2000, 2000, 300);
  SmartPtr<LightGetCertOp> waiting = new LightGetCertOp();
  SmartPtr<kittest::RecordingCompletion> done = new kittest::RecordingCompletion();
  waiting->SetCompletion(done);
  // The op waits only 50 ms, far less than the fetch against a silent server takes, so it is
  // delivered QS_TimedOut first.
  context->RefreshCertificate(waiting.get(), 50);
  ASSERT_TRUE(done->WaitDelivered(30000));
  // Polls for up to 500 × 20 ms = 10 s until the fetch leaves QS_Pending.
  for (int i = 0; i < 500 && context->GetStatus() == QS_Pending; ++i) platform::Sleep(20);
  EXPECT_EQ(context->GetStatus(), QS_ServerReq_FailedAllServers);
  // A short wait gives any second delivery time to arrive before the op's statuses are checked.
  platform::Sleep(50);
  EXPECT_EQ(done->Statuses(), std::vector<KitStatus>{QS_TimedOut});
}

TEST_F(Refresh, BlockingFetchSetsTheStatus) {
  AuthServer server;
  server.AddAccount(u"bob", u"pwd");
  SmartPtr<AuthContext> context = NewContext({server.Port()});
  // A blocking fetch returns QS_Success and also leaves that status on the context.
  EXPECT_EQ(context->RefreshCertificateBlocking(30000), QS_Success);
  EXPECT_EQ(context->GetStatus(), QS_Success);
  EXPECT_TRUE(context->GetPeerData()->IsValid());
}

}  // namespace
}  // namespace logintest
