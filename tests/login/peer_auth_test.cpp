/*
 * Runs peer authentication end to end against two emulated servers: an auth server that issues
 * certificates, and a service server that runs the handshake, records hellos, handshakes and
 * decrypted messages, and can be scripted to reject or misbehave. PeerAuthFixture logs bob in to
 * obtain a certificate, then either sends an EchoOp request, which authenticates on its own and
 * must get its message back unchanged, or runs a PeerAuthOp directly on a new socket it can keep
 * using. The tests run in both blocking and asynchronous mode and cover the hello fields for each
 * type, session reuse timing, certificate refresh after a rejection or near expiry, an oversized
 * certificate and dishonest servers.
 */
#include <gtest/gtest.h>

#include "kit/auth/peer_auth_op.h"
#include "kit/write_buffer.h"
#include "tests/crypto_support/blob_builder.h"
#include "tests/login/login_test_util.h"
#include "tests/peers/auth_server.h"
#include "tests/peers/auth_service_server.h"

namespace logintest {
namespace {

using peers::AuthServiceServer;
using peers::ServiceFault;
using peers::ServiceScript;

// WriteBuffer starts with a header of width bytes ahead of the three fixed fields and the payload;
// Body strips that header so the result can be compared with what the server decrypted.
SmartPtr<ByteBuffer> PlainMessage(const std::string& payload, unsigned char width = 4) {
  WriteBuffer out(width);
  out.AppendByte(5);
  out.AppendShort(99);
  out.AppendShort(1);
  out.AppendBytes(payload.data(), static_cast<uint32_t>(payload.size()));
  return out.ToByteBuffer();
}

// width must match the header width the message was built with, or the comparison is shifted.
peers::Bytes Body(const ByteBuffer* message, unsigned width = 4) {
  return peers::Bytes(message->data() + width, message->data() + message->length());
}

// A request that sends one message and expects it back unchanged.
class EchoOp : public ServerRequestOp {
 public:
  EchoOp(ServerContext* servers, AuthContext* context, int authType, std::string payload)
      : ServerRequestOp(servers), payload_(std::move(payload)) {
    SetAuthContext(context);
    SetAuthType(authType);
  }
  KitStatus GetRequest() override {
    SetRequest(PlainMessage(payload_));
    // The message is set before returning, and CheckResponse then compares the whole reply with
    // the request body, so any change in transit ends with InvalidMessage.
    return QS_ServerReq_Recv;
  }
  KitStatus CheckResponse() override {
    return peers::Bytes(Reply()->data(), Reply()->data() + Reply()->length()) == Body(GetRequestMsg())
               ? QS_Success
               : QS_CommServ_InvalidMessage;
  }

 private:
  std::string payload_;
};

// The same login with a newer certificate whose signed part has the largest
// length a blob allows: with its signature it no longer fits the 2-byte
// length that message 50 gives it.
SmartPtr<AuthPeerData> WithOversizedCertificate2(const AuthPeerData& data) {
  const peers::AuthKeySet& keys = peers::TestAuthKeys();
  uint32_t now = peers::ServerNow();
  qavtest::BlobHeader header{1, now - 60, now + 3600};
  std::vector<qavtest::Auth2Section> sections(3);
  sections[0].content = qavtest::IdentitySection(1, qavtest::DerPublicKey(keys.user), u"bob", {{1, 100}});
  sections[1].type = sections[2].type = 9;  // skipped by readers
  // Two 30000-byte filler sections bring the body close to the limit without any one section
  // exceeding it.
  sections[1].content = sections[2].content = std::string(30000, 'x');
  // Pads the last section by the gap between the current body size and 0xFFFF; a 60000-byte body,
  // for example, gets 5535 more bytes.
  sections[2].content.append(0xFFFF - qavtest::Auth2CertificateBody(header, sections).size(), 'x');
  qavtest::RefRandom random(5);
  std::string blob = qavtest::SignBlob(keys.block, qavtest::Auth2CertificateBody(header, sections), random);
  // Everything but the newer certificate is copied from the given login, so only the hello's
  // certificate choice changes.
  return new AuthPeerData(data.Certificate(), data.PubKeyBlock(), data.PrivateKey(), data.TimeDelta(),
                          UnpackAuthBlob<Auth2Certificate>(blob.data(), static_cast<unsigned>(blob.size())));
}

class PeerAuthFixture : public LoginFixture {
 protected:
  void SetUp() override {
    LoginFixture::SetUp();
    // Gives the auth server the account that NewContext's default user and password name.
    auth_.AddAccount(u"bob", u"pwd");
  }

  // lifetime sets how long the issued certificate lasts; the refresh tests use 100 and 20 seconds
  // to land in the two refresh windows.
  SmartPtr<AuthContext> LoggedIn(uint32_t lifetime = 3600) {
    peers::AuthScript script;
    script.certificateLifetime = lifetime;
    auth_.SetScript(script);
    SmartPtr<AuthContext> context = NewContext({auth_.Port()});
    // The blocking refresh runs before any peer test, so each starts with a certificate and one
    // recorded login.
    EXPECT_EQ(context->RefreshCertificateBlocking(30000), QS_Success);
    return context;
  }

  KitStatus Echo(AuthContext* context, int authType, Mode mode, const std::string& payload = "hello") {
    // Each call makes a new op aimed only at the service server, so whatever carries over between
    // calls, such as a cached session, lives in the context.
    SmartPtr<EchoOp> op = new EchoOp(OrderedContext({Loopback(service_.Port())}), context, authType, payload);
    return RunRequest(op, mode, 60000);
  }

  // Runs a peer authentication of its own on a new connection.
  KitStatus Authenticate(AuthContext* context, int authType, Mode mode, SmartPtr<BlockingSocket>* out = nullptr,
                         bool preferAuth2 = false) {
    SmartPtr<BlockingSocket> connection = new BlockingSocket(AsyncSocket::kTCP);
    SmartPtr<PeerAuthOp> op = new PeerAuthOp(Loopback(service_.Port()), context, authType, connection, preferAuth2);
    // The socket is handed out before the run so the caller can keep talking over the
    // authenticated connection afterwards.
    if (out) *out = connection;
    if (mode == Mode::kBlocking) {
      op->RunBlock(60000);
      return op->GetStatus();
    }
    SmartPtr<kittest::RecordingCompletion> done = new kittest::RecordingCompletion();
    op->SetCompletion(done);
    op->RunAsync(60000);
    // QS_Pending here means the completion never arrived within 60 s, telling a hang apart from a
    // reported failure.
    if (!done->WaitDelivered(60000)) return QS_Pending;
    return op->GetStatus();
  }

  void WaitForRefreshToEnd(AuthContext* context) {
    // Polls every 10 ms for at most 3000 rounds, about 30 s, while the context's refresh is still
    // pending.
    for (int i = 0; i < 3000 && context->GetStatus() == QS_Pending; ++i) platform::Sleep(10);
  }

  peers::AuthServer auth_;
  AuthServiceServer service_;
};

class AuthTypes : public PeerAuthFixture, public ::testing::WithParamInterface<std::tuple<int, Mode>> {};

TEST_P(AuthTypes, RequestAuthenticatesAndEchoesThroughItsSession) {
  int type = std::get<0>(GetParam());
  SmartPtr<AuthContext> context = LoggedIn();
  ASSERT_EQ(Echo(context, type, std::get<1>(GetParam()), "ping"), QS_Success);
  std::vector<peers::HelloRecord> hellos = service_.Hellos();
  ASSERT_EQ(hellos.size(), 1u);
  // The hello fields for each type match the client test's table: mode 2 only for type 1,
  // encryption off only for type 3, flags 0 only for type 1.
  EXPECT_EQ(hellos[0].modeByte, type == 1 ? 2 : 1);
  EXPECT_EQ(hellos[0].encryptByte, type == 3 ? 0 : 1);
  EXPECT_EQ(hellos[0].flags, type == 1 ? 0 : 1);
  EXPECT_FALSE(hellos[0].auth2) << "requests show the plain certificate";
  EXPECT_EQ(service_.Handshakes(), 1);
  ASSERT_EQ(service_.PlainMessages().size(), 1u);
  EXPECT_EQ(service_.PlainMessages()[0], Body(PlainMessage("ping")));
}

// Produces names such as Type2 followed by the mode name, six instances in all.
INSTANTIATE_TEST_SUITE_P(Types, AuthTypes,
                         ::testing::Combine(::testing::Values(1, 2, 3),
                                            ::testing::Values(Mode::kBlocking, Mode::kAsync)),
                         [](const auto& info) {
                           return "Type" + std::to_string(std::get<0>(info.param)) + "_" +
                                  dirtest::ModeName(std::get<1>(info.param));
                         });

class PeerAuth : public PeerAuthFixture, public ::testing::WithParamInterface<Mode> {};

TEST_P(PeerAuth, SessionEncryptsBothWaysForTypesOneAndTwoOnly) {
  SmartPtr<AuthContext> context = LoggedIn();
  for (int type : {1, 2, 3}) {
    SmartPtr<BlockingSocket> connection;
    ASSERT_EQ(Authenticate(context, type, GetParam(), &connection), QS_Success) << type;
    SmartPtr<ByteBuffer> message = PlainMessage("type " + std::to_string(type));
    ASSERT_EQ(connection->SendMsg(message, 10000), QS_Success) << type;
    SmartPtr<ByteBuffer> reply;
    ASSERT_EQ(connection->RecvMsg(reply, 10000), QS_Success) << type;
    EXPECT_EQ(peers::Bytes(reply->data(), reply->data() + reply->length()), Body(message)) << type;
    // One message is sent per pass, so by type n the server holds n decrypted messages, and the
    // newest must equal this body.
    ASSERT_TRUE(service_.WaitForPlainMessages(static_cast<size_t>(type), 10000));
    EXPECT_EQ(service_.PlainMessages().back(), Body(message)) << type;
    connection->Close();
  }
}

TEST_P(PeerAuth, TypeZeroOnlyConnects) {
  // The context is never logged in; type 0 must succeed without a certificate, which the zero auth
  // server connections confirm.
  SmartPtr<AuthContext> context = NewContext({auth_.Port()});
  SmartPtr<BlockingSocket> connection;
  EXPECT_EQ(Authenticate(context, 0, GetParam(), &connection), QS_Success);
  EXPECT_TRUE(connection->IsConnected());
  EXPECT_EQ(auth_.Connections(), 0) << "no certificate needed";
  connection->Close();
  EXPECT_TRUE(service_.Hellos().empty());
}

TEST_P(PeerAuth, TypeOneSessionIsReusedWhileUsedWithinTheLast300Seconds) {
  SmartPtr<AuthContext> context = LoggedIn();
  // The clock is pinned so the gaps between requests are exact and do not depend on how long each
  // request takes.
  int32_t now = AuthTimeNow();
  SetAuthTimeForTest(now);
  ASSERT_EQ(Echo(context, 1, GetParam()), QS_Success);
  ASSERT_EQ(service_.Hellos().size(), 1u);
  EXPECT_EQ(context->CachedServerCount(), 1u);

  SetAuthTimeForTest(now + 299);
  ASSERT_EQ(Echo(context, 1, GetParam()), QS_Success);
  EXPECT_EQ(service_.Hellos().size(), 1u) << "299 s after its last use the session is reused";
  EXPECT_EQ(service_.PlainMessages().size(), 2u);

  // The reuse at +299 counts as a use, so +599 is exactly 300 s after the last use, not after the
  // first handshake.
  SetAuthTimeForTest(now + 299 + 300);
  ASSERT_EQ(Echo(context, 1, GetParam()), QS_Success);
  EXPECT_EQ(service_.Hellos().size(), 2u) << "300 s after its last use it is dropped";
}

TEST_P(PeerAuth, RefusedStoredSessionRetriesTheSameServerWithAFreshHandshake) {
  // The server can only refuse a session it no longer knows in the clear
  // (words 1 and 15): that answer must reach the request through the
  // session transform.
  SmartPtr<AuthContext> context = LoggedIn();
  ASSERT_EQ(Echo(context, 1, GetParam()), QS_Success);
  // The server drops its sessions, so the cached one is refused: connections count the first
  // handshake, the refused reuse and the fresh handshake, three in all.
  service_.ForgetSessions();
  ASSERT_EQ(Echo(context, 1, GetParam()), QS_Success);
  EXPECT_EQ(service_.Hellos().size(), 2u);
  EXPECT_EQ(service_.Connections(), 3);
  ASSERT_EQ(Echo(context, 1, GetParam()), QS_Success);
  EXPECT_EQ(service_.Hellos().size(), 2u) << "the new session went back to the cache";
}

TEST_P(PeerAuth, RejectedCertificateIsRefreshedOnceAndTheHandshakeRepeated) {
  SmartPtr<AuthContext> context = LoggedIn();
  SmartPtr<AuthPeerData> before = context->GetPeerData();
  ServiceScript script;
  // One rejection forces one refresh: the second login follows LoggedIn's, and the context holds a
  // new peer data object.
  script.rejections = 1;
  service_.SetScript(script);
  EXPECT_EQ(Authenticate(context, 2, GetParam()), QS_Success);
  EXPECT_EQ(service_.Hellos().size(), 2u);
  EXPECT_EQ(auth_.Logins().size(), 2u) << "one refresh";
  EXPECT_NE(context->GetPeerData().get(), before.get());
}

TEST_P(PeerAuth, SecondRejectionEndsTheHandshake) {
  SmartPtr<AuthContext> context = LoggedIn();
  size_t hellos = 0, logins = 1;
  for (int16_t rejection : {QS_CommServ_ExpiredPeerCertificate, QS_CommServ_InvalidParameters}) {
    ServiceScript script;
    script.rejections = 2;
    script.rejectStatus = rejection;
    service_.SetScript(script);
    // With both rejections used up, asynchronous mode reports GetCertFailure, while blocking mode
    // reports the server's rejection status itself.
    KitStatus expected = GetParam() == Mode::kAsync ? static_cast<KitStatus>(QS_PeerAuth_GetCertFailure) : rejection;
    EXPECT_EQ(Authenticate(context, 2, GetParam()), expected) << rejection;
    // Each round adds two hellos and one login, so the totals grow 2 and 4, then 2 and 3.
    EXPECT_EQ(service_.Hellos().size(), hellos += 2) << rejection;
    EXPECT_EQ(auth_.Logins().size(), logins += 1) << rejection << ": one refresh only";
  }
}

TEST_P(PeerAuth, RequestWhosePeerCannotBeAuthenticatedAfterARefreshEndsWithGetCertFailure) {
  SmartPtr<AuthContext> context = LoggedIn();
  // Changing the password makes the refresh fail, so the request cannot authenticate a second
  // time.
  auth_.AddAccount(u"bob", u"changed");
  ServiceScript script;
  script.rejections = 1;
  service_.SetScript(script);
  EXPECT_EQ(Echo(context, 2, GetParam()), QS_ServerReq_GetCertFailure);
}

TEST_P(PeerAuth, CertificateExpiringWithinTwoMinutesIsRefreshedBesideTheHandshake) {
  // 100 s is inside the two-minute window but beyond 30 s, so the handshake goes ahead on the
  // current certificate and the refresh runs beside it.
  SmartPtr<AuthContext> context = LoggedIn(100);
  auth_.AddAccount(u"bob", u"changed");  // the refresh fails, the handshake does not wait for it
  EXPECT_EQ(Authenticate(context, 2, GetParam()), QS_Success);
  WaitForRefreshToEnd(context);
  EXPECT_EQ(service_.Handshakes(), 1);
  if (GetParam() == Mode::kAsync) {
    EXPECT_EQ(auth_.Logins().size(), 2u) << "a refresh ran in the background";
    EXPECT_EQ(context->GetStatus(), QS_AuthServ_BadPassword);
  } else {
    EXPECT_EQ(auth_.Logins().size(), 1u) << "blocking refreshes only within 30 s";
  }
}

TEST_P(PeerAuth, CertificateExpiringWithinHalfAMinuteWaitsForTheRefresh) {
  // 20 s is under 30 s, so the refresh must finish first; with the wrong password it fails before
  // any hello is sent, and after the password is restored the third login lets the handshake
  // through.
  SmartPtr<AuthContext> context = LoggedIn(20);
  auth_.AddAccount(u"bob", u"changed");
  EXPECT_EQ(Authenticate(context, 2, GetParam()), QS_PeerAuth_GetCertFailure);
  EXPECT_TRUE(service_.Hellos().empty()) << "no connect before the refresh";
  EXPECT_EQ(auth_.Logins().size(), 2u);

  auth_.AddAccount(u"bob", u"pwd");
  EXPECT_EQ(Authenticate(context, 2, GetParam()), QS_Success);
  EXPECT_EQ(service_.Hellos().size(), 1u);
  EXPECT_EQ(auth_.Logins().size(), 3u);
}

TEST_P(PeerAuth, CertificateTooLongForTheHelloFailsWithoutAHandshake) {
  SmartPtr<AuthContext> context = LoggedIn();
  context->SetPeerData(WithOversizedCertificate2(*context->GetPeerData()));
  const Auth2Certificate& certificate = *context->GetPeerData()->Certificate2();
  ASSERT_TRUE(certificate.valid());
  // The signed part alone is 0xFFFF bytes, so with the signature it is longer than the hello's
  // 2-byte length can describe.
  ASSERT_GT(certificate.rawBytes()->length(), 0xFFFFu);
  SmartPtr<BlockingSocket> connection;
  // preferAuth2 is set so the newer, oversized certificate is the one put into the hello.
  EXPECT_EQ(Authenticate(context, 2, GetParam(), &connection, true), QS_PeerAuthClient_MsgUnpackFailure);
  EXPECT_TRUE(service_.Hellos().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, PeerAuth, ::testing::Values(Mode::kBlocking, Mode::kAsync),
                         [](const auto& info) { return dirtest::ModeName(info.param); });

struct SecurityCase {
  const char* name;
  ServiceFault fault;
  KitStatus status;
  bool preferAuth2;
};

class PeerAuthSecurity : public PeerAuthFixture,
                         public ::testing::WithParamInterface<std::tuple<SecurityCase, Mode>> {};

TEST_P(PeerAuthSecurity, DishonestServerIsRefused) {
  const SecurityCase& c = std::get<0>(GetParam());
  SmartPtr<AuthContext> context = LoggedIn();
  ServiceScript script;
  script.fault = c.fault;
  service_.SetScript(script);
  SmartPtr<BlockingSocket> connection;
  // Only the wrong-A case uses type 1; the others use type 2.
  EXPECT_EQ(Authenticate(context, c.fault == ServiceFault::kWrongA ? 1 : 2, std::get<1>(GetParam()), &connection,
                         c.preferAuth2),
            c.status)
      << c.name;
  // Only the wrong-A server gets far enough to count a handshake; the others are refused at
  // message 51 or by an out-of-order completion.
  EXPECT_EQ(service_.Handshakes(), c.fault == ServiceFault::kWrongA ? 1 : 0) << c.name;
  // PeerAuthOp talks to one server, so a refused server sees exactly one hello and no retry.
  ASSERT_EQ(service_.Hellos().size(), 1u) << c.name;
  EXPECT_EQ(service_.Hellos()[0].auth2, c.preferAuth2) << c.name;
}

// The statuses are the same as those the client test gets from the equivalent hand-built messages.
const SecurityCase kSecurityCases[] = {
    {"certificate from another signer", ServiceFault::kRogueCertificate, QS_PeerAuthClient_Challenge1CertificateVerifyFailure, false},
    {"newer certificate from another signer", ServiceFault::kRogueCertificate, QS_PeerAuthClient_Challenge1CertificateVerifyFailure, true},
    {"expired certificate", ServiceFault::kExpiredCertificate, QS_PeerAuthClient_Challenge1CertificateVerifyFailure, false},
    {"expired newer certificate", ServiceFault::kExpiredCertificate, QS_PeerAuthClient_Challenge1CertificateVerifyFailure, true},
    {"completion before the challenge", ServiceFault::kEarlyComplete, QS_PeerAuthClient_UnexpectedChallenge, false},
    {"proof of a 7-byte secret", ServiceFault::kWrongA, QS_PeerAuthClient_CompleteInvalidSecretKey, false},
    {"1-byte challenge plaintext", ServiceFault::kShortSecret, QS_PeerAuthClient_Challenge1InvalidSecretLen, false},
    {"4-byte secret B", ServiceFault::kShortB, QS_PeerAuthClient_Challenge1InvalidSecretKey, false},
    {"57-byte secret B", ServiceFault::kLongB, QS_PeerAuthClient_Challenge1InvalidSecretKey, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PeerAuthSecurity,
                         ::testing::Combine(::testing::ValuesIn(kSecurityCases),
                                            ::testing::Values(Mode::kBlocking, Mode::kAsync)),
                         [](const auto& info) { return dirtest::CaseAndModeName(info); });

TEST_F(PeerAuthFixture, RequestToADishonestServerMovesOnToTheNextOne) {
  SmartPtr<AuthContext> context = LoggedIn();
  AuthServiceServer rogue;
  ServiceScript script;
  script.fault = ServiceFault::kEarlyComplete;
  rogue.SetScript(script);
  // The rogue server comes first in the ordered context; after its early completion is refused,
  // the type 3 request moves on to the honest server, which completes one handshake.
  SmartPtr<EchoOp> op = new EchoOp(OrderedContext({Loopback(rogue.Port()), Loopback(service_.Port())}), context, 3, "x");
  EXPECT_EQ(RunRequest(op, Mode::kAsync, 60000), QS_Success);
  EXPECT_EQ(rogue.Hellos().size(), 1u);
  EXPECT_EQ(service_.Handshakes(), 1);
}

}  // namespace
}  // namespace logintest
