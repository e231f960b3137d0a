/*
 * Runs the client's side of the peer authentication as a small state machine. Start records the
 * peer data and settings, builds the hello and moves to kHelloSent. HandleMessage checks the
 * service and type of each reply; it sends type 51 to Challenge1, accepted only in kHelloSent, and
 * type 53 to Complete. Challenge1 keeps the server's secret in secretB_, makes a random secretA_,
 * checks the server certificate and seals both secrets to it. Complete checks that secretA_ came
 * back and builds the AuthSession from secretB_.
 */
#include "kit/auth/peer_auth_client.h"

#include <cstring>
#include <string>

#include "kit/auth/auth_certificate.h"
#include "kit/auth/auth_session.h"
#include "kit/read_buffer.h"
#include "kit/write_buffer.h"

namespace QAVAPI {
namespace {

constexpr int kSecretALength = 8;

// u16 length, then that many bytes; the length is unsigned on this protocol.
const unsigned char* ReadBlock(ReadBuffer& in, uint16_t& length) {
  length = in.ReadShort();
  return in.ReadBytes(length);
}

}  // namespace

PeerAuthClient::PeerAuthClient() = default;
PeerAuthClient::~PeerAuthClient() = default;

SmartPtr<AuthSession> PeerAuthClient::Session() const { return session_; }

SmartPtr<AuthCertificateBase> PeerAuthClient::ServerCertificate() const { return serverCertificate_; }

SmartPtr<ByteBuffer> PeerAuthClient::Start(SmartPtr<AuthPeerData> peerData, int authType, uint8_t lengthFieldSize) {
  peerData_ = peerData;
  authType_ = authType;
  lengthFieldSize_ = lengthFieldSize;
  // Cleared so that a restarted handshake never reports the certificate or session of an earlier
  // one.
  serverCertificate_ = nullptr;
  session_ = nullptr;
  state_ = kHelloSent;

  const AuthCertificateBase* certificate = nullptr;
  if (preferAuth2_ && peerData_->Certificate2()->valid()) {
    certificate = peerData_->Certificate2();
  } else {
    certificate = peerData_->Certificate();
    // Cleared on fallback so that Challenge1 later parses the server's certificate as an
    // AuthCertificate, the kind matching the certificate sent here.
    preferAuth2_ = false;
  }
  SmartPtr<ByteBuffer> raw = certificate ? certificate->rawBytes() : nullptr;

  WriteBuffer out(lengthFieldSize_);
  out.AppendLong(kService);
  out.AppendLong(kHello);
  // These three header fields depend only on authType_: type 1 gives 2, 1, 0; type 2 gives 1, 1,
  // 1; any other type gives 1, 0, 1.
  out.AppendByte(authType_ == 1 ? 2 : 1);
  out.AppendByte(authType_ == 1 || authType_ == 2 ? 1 : 0);
  out.AppendShort(authType_ == 1 ? 0 : 1);
  out.AppendBuffer(raw, 2);
  return out.ToByteBuffer();
}

KitStatus PeerAuthClient::HandleMessage(const void* bytes, uint32_t length, SmartPtr<ByteBuffer>& out) {
  // Cleared first so that every failure return leaves out null, since the caller reads null
  // together with status 0 as completion.
  out = nullptr;
  ReadBuffer in(bytes, length);
  try {
    if (in.ReadLong() != kService) return QS_PeerAuthClient_InvalidServiceType;
    switch (in.ReadLong()) {
      // No state check here: Complete accepts a failure status in any state and checks the state
      // only before a success.
      case kComplete:
        return Complete(in);
      case kChallenge1:
        if (state_ != kHelloSent) return QS_PeerAuthClient_UnexpectedChallenge;
        return Challenge1(in, out);
      default:
        return QS_PeerAuthClient_InvalidMessage;
    }
  } catch (const ReadBufferException&) {
    out = nullptr;
    return QS_PeerAuthClient_MsgUnpackFailure;
  }
}

KitStatus PeerAuthClient::Challenge1(ReadBuffer& in, SmartPtr<ByteBuffer>& out) {
  uint16_t cipherLength = 0;
  const unsigned char* cipher = ReadBlock(in, cipherLength);
  SmartPtr<ByteBuffer> plain = peerData_->PrivateKey().Decrypt(cipher, cipherLength);
  if (!plain) return QS_PeerAuthClient_Challenge1DecryptFailure;
  if (plain->length() < 2) return QS_PeerAuthClient_Challenge1InvalidSecretLen;
  // The secret length is the first two plaintext bytes, low byte first, so 0x10 0x00 gives 16. The
  // length check above keeps the subtraction below from wrapping.
  uint32_t secretLength = plain->data()[0] | (plain->data()[1] << 8);
  if (secretLength > plain->length() - 2) return QS_PeerAuthClient_Challenge1InvalidSecretLen;

  // A fresh 8-byte secret A for each challenge; Complete expects exactly these bytes back.
  secretA_.SetRandomKey(kSecretALength);
  if (!secretB_.SetKey(plain->data() + 2, static_cast<int>(secretLength))) {
    return QS_PeerAuthClient_Challenge1InvalidSecretKey;
  }

  uint16_t certificateLength = 0;
  const unsigned char* certificate = ReadBlock(in, certificateLength);
  // Parsed as the same certificate kind that Start sent, which preferAuth2_ records.
  if (preferAuth2_) {
    serverCertificate_ = new Auth2Certificate(certificate, certificateLength);
  } else {
    serverCertificate_ = new AuthCertificate(certificate, certificateLength);
  }
  serverCertificate_->Unpack();
  if (!serverCertificate_->valid()) return QS_PeerAuthClient_Challenge1CertificateUnpackFailure;
  // Signed by a key of the auth servers' block and still current on the
  // server clock: an expired certificate proves nothing about the server.
  if (!peerData_->VerifyCertificate(*serverCertificate_) ||
      serverCertificate_->IsExpired(peerData_->TimeDelta())) {
    return QS_PeerAuthClient_Challenge1CertificateVerifyFailure;
  }

  state_ = kChallenge2Sent;
  const std::string& keyB = secretB_.GetKey();
  const std::string& keyA = secretA_.GetKey();
  // Plaintext layout: B's length as a u16, then B, then A, whose length is whatever remains.
  WriteBuffer secrets;
  secrets.AppendShort(static_cast<uint16_t>(keyB.size()));
  secrets.AppendBytes(keyB.data(), static_cast<uint32_t>(keyB.size()));
  secrets.AppendBytes(keyA.data(), static_cast<uint32_t>(keyA.size()));
  SmartPtr<ByteBuffer> sealed = serverCertificate_->publicKey().Encrypt(secrets.Data(), static_cast<int>(secrets.Length()));
  // Sealed data longer than 0xFFFF bytes could not fit the u16 length written below.
  if (!sealed || sealed->length() > 0xFFFF) return QS_PeerAuthClient_Challenge2EncryptFailure;

  WriteBuffer message(lengthFieldSize_);
  message.AppendLong(kService);
  message.AppendLong(kChallenge2);
  message.AppendShort(static_cast<uint16_t>(sealed->length()));
  message.AppendBytes(sealed->data(), sealed->length());
  out = message.ToByteBuffer();
  return out ? QS_Success : QS_PeerAuthClient_Challenge2EncryptFailure;
}

KitStatus PeerAuthClient::Complete(ReadBuffer& in) {
  // A negative status is the server's refusal. The count of text blocks and each block are read
  // only to consume them, and the status itself is returned as the result.
  int16_t status = static_cast<int16_t>(in.ReadShort());
  if (status < 0) {
    uint16_t texts = in.ReadShort();
    for (uint16_t i = 0; i < texts; ++i) {
      uint16_t skipped = 0;
      ReadBlock(in, skipped);
    }
    return status;
  }
  // Only the answer to our message 52 can complete: anywhere else the
  // server has proved nothing yet.
  if (state_ != kChallenge2Sent) return QS_PeerAuthClient_UnexpectedChallenge;

  uint16_t cipherLength = 0;
  const unsigned char* cipher = ReadBlock(in, cipherLength);
  SmartPtr<ByteBuffer> plain = peerData_->PrivateKey().Decrypt(cipher, cipherLength);
  if (!plain) return QS_PeerAuthClient_CompleteDecryptFailure;
  if (plain->length() < 2) return QS_PeerAuthClient_CompleteInvalidSecretLen;
  uint32_t secretLength = plain->data()[0] | (plain->data()[1] << 8);
  const std::string& keyA = secretA_.GetKey();
  // The echo must match secret A in both length and every byte; a prefix or a longer value fails.
  if (secretLength > plain->length() - 2 || secretLength != keyA.size() ||
      std::memcmp(plain->data() + 2, keyA.data(), keyA.size()) != 0) {
    return QS_PeerAuthClient_CompleteInvalidSecretKey;
  }

  // Only auth type 1 carries a session id. Type 3 completes without a session, so Session() stays
  // null.
  uint16_t sessionId = authType_ == 1 ? in.ReadShort() : 0;
  if (authType_ != 3) session_ = new AuthSession(authType_, sessionId, secretB_, lengthFieldSize_);
  state_ = kDone;
  return QS_Success;
}

}  // namespace QAVAPI
