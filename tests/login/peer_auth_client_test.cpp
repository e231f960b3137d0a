/*
 * Tests PeerAuthClient's handshake by feeding it hand-built server messages and reading back what
 * it sends. ClientTest pins the auth clock to the server's time, holds a peer identity from the
 * issuer, and builds message 51 (a length-prefixed secret B encrypted to the user key, plus a
 * server certificate) and message 53 (a status, an encrypted proof and an optional session id).
 * ToChallenge2 drives a client through the hello and message 51, then decrypts the client's
 * message 52 to recover its secret A, which the completion tests echo back right or wrong. Each
 * test checks the HandleMessage status, the client state, and whether an outgoing message or a
 * session was produced.
 */
#include "kit/auth/peer_auth_client.h"

#include <gtest/gtest.h>

#include "kit/auth/auth_clock.h"
#include "kit/auth/auth_session.h"
#include "tests/login/auth_fixtures.h"
#include "tests/peers/peer_wire.h"

namespace logintest {
namespace {

using namespace QAVAPI;
using peers::Bytes;
using peers::WireWriter;

// Prefixes the bytes with their length as two little-endian bytes, as the challenge and completion
// plaintexts carry it; the 16-byte secretB_ becomes "\x10\x00" followed by its 16 bytes.
std::string Secret(const std::string& bytes) {
  std::string out;
  out += static_cast<char>(bytes.size() & 0xFF);
  out += static_cast<char>(bytes.size() >> 8);
  return out + bytes;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pins the client's auth clock to the server's clock, so certificate validity windows are
    // judged against the same time on both sides.
    SetAuthTimeForTest(static_cast<int32_t>(peers::ServerNow()));
    peer_ = MakePeerData(issuer_, 3600);
  }
  void TearDown() override { ClearAuthTimeForTest(); }

  const peers::AuthKeySet& Keys() { return issuer_.Keys(); }
  // The certificate is valid from an hour ago until expiresIn seconds from now, so expiresIn -1
  // gives one that expired a second ago; rogue swaps the block signer for a different key, and
  // auth2 selects the newer layout.
  std::string ServerCertificate(bool auth2 = false, bool rogue = false, int32_t expiresIn = 3600) {
    uint32_t now = peers::ServerNow();
    const qavtest::RefKey& signer = rogue ? Keys().rogue : Keys().block;
    return auth2 ? issuer_.Certificate2(signer, Keys().server, 1, u"server", now - 3600, now + expiresIn)
                 : issuer_.Certificate(signer, Keys().server, 1, now - 3600, now + expiresIn);
  }
  Bytes Challenge1(const std::string& plain, const std::string& certificate) {
    WireWriter w;
    // Service 203, type 51, then the plaintext encrypted to the user's key and the certificate,
    // each behind a 2-byte length.
    w.U32(203).U32(51).Buf2(peers::ToBytes(issuer_.Encrypt(Keys().user, plain))).Buf2(peers::ToBytes(certificate));
    return w.Data();
  }
  Bytes Complete(const std::string& plain, int sessionId = -1) {
    WireWriter w;
    // Status 0 marks an acceptance; a sessionId of -1 leaves the trailing 16-bit id out, which the
    // type 1 tests rely on to provoke an unpack failure.
    w.U32(203).U32(53).S16(0).Buf2(peers::ToBytes(issuer_.Encrypt(Keys().user, plain)));
    if (sessionId >= 0) w.U16(static_cast<uint16_t>(sessionId));
    return w.Data();
  }
  // out_ receives the client's reply if there is one; the failure cases check that it stays null.
  KitStatus Handle(const Bytes& message) { return client_.HandleMessage(message.data(), static_cast<uint32_t>(message.size()), out_); }
  KitStatus Handle(const WireWriter& w) { return Handle(w.Data()); }

  // Through message 51 to message 52; the client's secret A.
  std::string ToChallenge2(int authType) {
    // Start's last argument is the header width: 4 here, which is why the body is read from offset
    // 4 below.
    client_.SetPreferAuth2(false);
    client_.Start(peer_, authType, 4);
    EXPECT_EQ(Handle(Challenge1(Secret(secretB_), ServerCertificate())), QS_Success);
    EXPECT_EQ(client_.State(), PeerAuthClient::kChallenge2Sent);
    if (!out_) return {};
    std::string message(reinterpret_cast<const char*>(out_->data()), out_->length());
    Bytes body = peers::ToBytes(message.substr(4));
    peers::WireReader in(body);
    EXPECT_EQ(in.U32(), 203u);
    EXPECT_EQ(in.U32(), 52u);
    // Message 52 is encrypted to the server's key; its plaintext is B echoed back with its 2-byte
    // length, followed by the client's own secret A.
    auto plain = qavtest::RefDecrypt(Keys().server, peers::FromBytes(in.Buf2()));
    if (!plain) return {};
    EXPECT_EQ(plain->substr(0, 2 + secretB_.size()), Secret(secretB_));
    // Everything after the echoed B is A, returned without a length prefix; the completion test
    // asserts it is 8 bytes.
    return plain->substr(2 + secretB_.size());
  }

  peers::AuthIssuer issuer_{peers::TestAuthKeys(), 99};
  SmartPtr<AuthPeerData> peer_;
  PeerAuthClient client_;
  SmartPtr<ByteBuffer> out_;
  // A length the client accepts, while the tests below show that 4 and 57 bytes are refused.
  std::string secretB_ = "0123456789abcdef";
};

TEST_F(ClientTest, HelloCarriesTheAuthTypeFieldsAndTheCertificate) {
  struct {
    int type;
    uint8_t mode, encrypt;
    uint16_t flags;
  } cases[] = {{1, 2, 1, 0}, {2, 1, 1, 1}, {3, 1, 0, 1}};
  for (const auto& c : cases) {
    PeerAuthClient client;
    client.SetPreferAuth2(false);
    SmartPtr<ByteBuffer> hello = client.Start(peer_, c.type, 2);
    ASSERT_TRUE(hello);
    Bytes body(hello->data() + 2, hello->data() + hello->length());
    // With a 2-byte header width, the first two bytes hold the whole message length, header
    // included, in little-endian order.
    EXPECT_EQ(hello->data()[0] | (hello->data()[1] << 8), static_cast<int>(hello->length()));
    peers::WireReader in(body);
    EXPECT_EQ(in.U32(), 203u);
    EXPECT_EQ(in.U32(), 50u);
    EXPECT_EQ(in.U8(), c.mode);
    EXPECT_EQ(in.U8(), c.encrypt);
    EXPECT_EQ(in.U16(), c.flags);
    Bytes certificate = in.Buf2();
    const ByteBuffer& raw = *peer_->Certificate()->rawBytes();
    EXPECT_EQ(certificate, Bytes(raw.data(), raw.data() + raw.length()));
  }
  // client_ never had SetPreferAuth2 called, so it keeps its default, which the last check shows
  // prefers the newer certificate.
  SmartPtr<ByteBuffer> hello = client_.Start(peer_, 2, 4);
  const ByteBuffer& raw2 = *peer_->Certificate2()->rawBytes();
  // 14 fixed bytes are service 4, type 4, mode 1, encryption 1, flags 2 and the certificate length
  // 2, following the 4-byte header.
  EXPECT_EQ(hello->length(), 4 + 14 + raw2.length()) << "the newer certificate when preferred and held";
  EXPECT_TRUE(client_.PreferAuth2());
}

TEST_F(ClientTest, MessagesThatCannotBeReadOrDoNotFitTheState) {
  struct Case {
    const char* name;
    Bytes message;
    KitStatus status;
  };
  // A negative status in message 53 is a refusal, mapped to a CommServ status (-19 to an expired
  // peer certificate, -4 to invalid parameters); a truncated refusal fails to unpack instead.
  std::vector<Case> cases = {
      {"other service", WireWriter().U32(204).U32(51).Data(), QS_PeerAuthClient_InvalidServiceType},
      {"unknown type", WireWriter().U32(203).U32(60).Data(), QS_PeerAuthClient_InvalidMessage},
      {"no type", WireWriter().U32(203).Data(), QS_PeerAuthClient_MsgUnpackFailure},
      {"empty", Bytes{}, QS_PeerAuthClient_MsgUnpackFailure},
      {"short challenge", WireWriter().U32(203).U32(51).U16(40).Data(), QS_PeerAuthClient_MsgUnpackFailure},
      {"refusal", WireWriter().U32(203).U32(53).S16(-19).U16(1).U16(2).U8('n').U8('o').Data(),
       QS_CommServ_ExpiredPeerCertificate},
      {"short refusal", WireWriter().U32(203).U32(53).S16(-4).U16(1).U16(9).Data(), QS_PeerAuthClient_MsgUnpackFailure},
      {"completion before the challenge", Complete(Secret("12345678"), 1), QS_PeerAuthClient_UnexpectedChallenge},
  };
  for (const Case& c : cases) {
    // Each case restarts the client, so every message is judged against the state right after the
    // hello.
    client_.Start(peer_, 1, 4);
    EXPECT_EQ(Handle(c.message), c.status) << c.name;
    EXPECT_FALSE(out_) << c.name;
  }
  PeerAuthClient idle;
  EXPECT_EQ(idle.HandleMessage(nullptr, 0, out_), QS_PeerAuthClient_MsgUnpackFailure);
  Bytes refusal = WireWriter().U32(203).U32(53).S16(-4).U16(0).Data();
  // The idle client unpacks this refusal and reports it even though it never sent a hello.
  EXPECT_EQ(idle.HandleMessage(refusal.data(), static_cast<uint32_t>(refusal.size()), out_),
            QS_CommServ_InvalidParameters)
      << "a refusal counts in every state";
  Bytes challenge = Challenge1(Secret(secretB_), ServerCertificate());
  // A well-formed challenge to a client that never started is rejected by state, not by content.
  EXPECT_EQ(idle.HandleMessage(challenge.data(), static_cast<uint32_t>(challenge.size()), out_),
            QS_PeerAuthClient_UnexpectedChallenge);
}

TEST_F(ClientTest, ChallengeOneIsCheckedBeforeAnySecretLeaves) {
  struct Case {
    const char* name;
    std::string plain;
    std::string certificate;
    KitStatus status;
  };
  // Secret() plaintexts of 4 and 57 bytes fail the key check while 16 passes; a 1-byte plaintext
  // cannot hold the 2-byte length, and "\x20\x00" claims 32 bytes where only 5 follow.
  std::vector<Case> cases = {
      {"1-byte plaintext", "\x05", ServerCertificate(), QS_PeerAuthClient_Challenge1InvalidSecretLen},
      {"length beyond the plaintext", std::string("\x20\x00", 2) + "short", ServerCertificate(),
       QS_PeerAuthClient_Challenge1InvalidSecretLen},
      {"4-byte secret", Secret("abcd"), ServerCertificate(), QS_PeerAuthClient_Challenge1InvalidSecretKey},
      {"57-byte secret", Secret(std::string(57, 'k')), ServerCertificate(), QS_PeerAuthClient_Challenge1InvalidSecretKey},
      {"garbled certificate", Secret(secretB_), "garbage", QS_PeerAuthClient_Challenge1CertificateUnpackFailure},
      {"certificate of another signer", Secret(secretB_), ServerCertificate(false, true),
       QS_PeerAuthClient_Challenge1CertificateVerifyFailure},
      {"expired certificate", Secret(secretB_), ServerCertificate(false, false, -1),
       QS_PeerAuthClient_Challenge1CertificateVerifyFailure},
      {"certificate of the other layout", Secret(secretB_), ServerCertificate(true),
       QS_PeerAuthClient_Challenge1CertificateVerifyFailure},
  };
  for (const Case& c : cases) {
    // Plain layout is forced on each pass, so the newer-layout certificate in the last case fails
    // verification.
    client_.SetPreferAuth2(false);
    client_.Start(peer_, 2, 4);
    EXPECT_EQ(Handle(Challenge1(c.plain, c.certificate)), c.status) << c.name;
    EXPECT_FALSE(out_) << c.name;
  }
  client_.Start(peer_, 2, 4);
  // A 3-byte ciphertext and an empty certificate: the decrypt failure is what gets reported.
  Bytes undecryptable = WireWriter().U32(203).U32(51).U16(3).U8(1).U8(2).U8(3).U16(0).Data();
  EXPECT_EQ(Handle(undecryptable), QS_PeerAuthClient_Challenge1DecryptFailure);

  // Once the newer layout is preferred, the newer-layout certificate is accepted.
  client_.SetPreferAuth2(true);
  client_.Start(peer_, 2, 4);
  EXPECT_EQ(Handle(Challenge1(Secret(secretB_), ServerCertificate(true))), QS_Success) << "the newer layout";
}

TEST_F(ClientTest, CompletionMustProveTheClientSecret) {
  std::string a = ToChallenge2(1);
  ASSERT_EQ(a.size(), 8u);
  // After message 52 has gone out, a second challenge is out of order.
  EXPECT_EQ(Handle(Challenge1(Secret(secretB_), ServerCertificate())), QS_PeerAuthClient_UnexpectedChallenge);

  std::string wrong = a;
  // Flipping the low bit of the first byte gives a proof of the same length that differs from A.
  wrong[0] ^= 1;
  // "\x09\x00" claims 9 bytes where the 8 of A follow, which is reported as a wrong key rather
  // than a bad length; the undecryptable case sends a 2-byte ciphertext and session id 5.
  struct Case {
    const char* name;
    Bytes message;
    KitStatus status;
  } cases[] = {
      {"other secret", Complete(Secret(wrong), 5), QS_PeerAuthClient_CompleteInvalidSecretKey},
      {"7 bytes of it", Complete(Secret(a.substr(0, 7)), 5), QS_PeerAuthClient_CompleteInvalidSecretKey},
      {"length beyond the plaintext", Complete(std::string("\x09\x00", 2) + a, 5),
       QS_PeerAuthClient_CompleteInvalidSecretKey},
      {"1-byte plaintext", Complete("\x08", 5), QS_PeerAuthClient_CompleteInvalidSecretLen},
      {"undecryptable", WireWriter().U32(203).U32(53).S16(0).U16(2).U8(0).U8(0).U16(5).Data(),
       QS_PeerAuthClient_CompleteDecryptFailure},
      {"no session id", Complete(Secret(a)), QS_PeerAuthClient_MsgUnpackFailure},
      {"refusal after the challenge", WireWriter().U32(203).U32(53).S16(-19).U16(0).Data(),
       QS_CommServ_ExpiredPeerCertificate},
  };
  // None of these failures leaves a session, and none ends the handshake: the correct completion
  // afterwards still succeeds.
  for (const Case& c : cases) {
    EXPECT_EQ(Handle(c.message), c.status) << c.name;
    EXPECT_FALSE(client_.Session()) << c.name;
  }
  EXPECT_EQ(Handle(Complete(Secret(a), 0x1234)), QS_Success);
  EXPECT_FALSE(out_);
  ASSERT_TRUE(client_.Session());
  EXPECT_EQ(client_.Session()->mode(), 1);
  EXPECT_EQ(client_.Session()->sessionId(), 0x1234);
  // The session cipher is keyed with B, the secret the server sent in message 51.
  EXPECT_EQ(client_.Session()->cipher().GetKey(), secretB_);
  // A successful completion moves the client out of the waiting state, so a repeated one is
  // refused.
  EXPECT_EQ(Handle(Complete(Secret(a), 0x1234)), QS_PeerAuthClient_UnexpectedChallenge) << "complete only once";
}

TEST_F(ClientTest, TypeTwoSessionHasNoIdAndTypeThreeNoSession) {
  std::string a = ToChallenge2(2);
  // For type 2 the completion carries no session id and the session reports id 0.
  ASSERT_EQ(Handle(Complete(Secret(a))), QS_Success);
  ASSERT_TRUE(client_.Session());
  EXPECT_EQ(client_.Session()->mode(), 2);
  EXPECT_EQ(client_.Session()->sessionId(), 0);

  a = ToChallenge2(3);
  ASSERT_EQ(Handle(Complete(Secret(a))), QS_Success);
  // Type 3 completes without a session, in line with its hello turning encryption off.
  EXPECT_FALSE(client_.Session());
}

}  // namespace
}  // namespace logintest
