/*
 * Runs the certificate exchange as a two-state machine driven by ServerRequestOp: GetRequest picks
 * the next outgoing message from block_ and state_, and CheckResponse reads the reply header and
 * dispatches on message type. Without a valid key block it asks for one and stays in kReady, and a
 * verified key-block reply returns Send so GetRequest runs again. With a block it seals a fresh
 * session key under the block's first ElGamal key and the credentials under that session key, then
 * moves to kLoginSent. In kLoginSent a challenge is decrypted, handed to the context and answered,
 * and the login reply yields the certificates, private key and clock offset given to the context.
 */
#include "kit/auth/get_cert_op.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kit/auth/auth_clock.h"
#include "kit/auth/verifier_key.h"
#include "kit/read_buffer.h"
#include "kit/write_buffer.h"

namespace QAVAPI {
namespace {

// Every message starts with this form byte, then the u16 service and the u16 message type;
// CheckResponse rejects replies whose first two fields differ.
constexpr uint8_t kHeaderForm = 5;
constexpr int kLengthFieldSize = 4;

void WriteHeader(WriteBuffer& out, uint16_t type) {
  out.AppendByte(kHeaderForm);
  out.AppendShort(GetCertOp::kService);
  out.AppendShort(type);
}

// u16 length and that many bytes; lengths on this protocol are unsigned.
const unsigned char* ReadBlock(ReadBuffer& in, uint16_t& length) {
  length = in.ReadShort();
  return in.ReadBytes(length);
}

// Saturates a 64-bit difference into int32 range, so for example 3000000000 - 0 gives 2147483647
// instead of wrapping negative.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

GetCertOp::GetCertOp(AuthContext* context) : ServerRequestOp(context->GetServerContext()), context_(context) {
  SetAuthContext(context);
}

GetCertOp::~GetCertOp() = default;

void GetCertOp::Execute() {
  // Without the verifier key no key block or certificate could be checked, so the op ends before
  // any traffic.
  if (!VerifierKey().HasPublicKey()) {
    Finish(QS_GetCert_NeedVerifierKey);
    return;
  }
  // Starts from the block the peer data already holds, which may be null; GetRequest then asks the
  // server for one.
  block_ = context_->GetPeerData()->PubKeyBlock();
  context_->LoadKeyStore();
  ServerRequestOp::Execute();
}

void GetCertOp::PrimeForTest(int state, const std::string& sessionKey, SmartPtr<AuthPubKeyBlock> block) {
  Blowfish cipher;
  cipher.SetKey(sessionKey);
  PrimeForTest(state, cipher, block);
}

void GetCertOp::PrimeForTest(int state, const Blowfish& sessionCipher, SmartPtr<AuthPubKeyBlock> block) {
  state_ = state;
  sessionCipher_ = sessionCipher;
  block_ = block;
}

// Back to the first state with no challenge, so the next GetRequest builds a fresh login, or a
// key-block request, with a new session key.
void GetCertOp::Reset() {
  state_ = kReady;
  challenge_.clear();
}

KitStatus GetCertOp::GetRequest() {
  // No usable block: send a header-only key-block request and stay in kReady, so CheckResponse
  // accepts only kKeyBlockReply.
  if (!block_ || !block_->valid()) {
    WriteBuffer out(kLengthFieldSize);
    WriteHeader(out, kKeyBlockRequest);
    SetRequest(out.ToByteBuffer());
    state_ = kReady;
    return QS_ServerReq_Recv;
  }
  // After the login went out, a further request can only be the answer to the challenge just
  // received.
  if (state_ == kLoginSent) {
    SetRequest(BuildChallengeAnswer());
    return QS_ServerReq_Recv;
  }
  KitStatus status = QS_ServerReq_Recv;
  SmartPtr<ByteBuffer> request = BuildLoginRequest(status);
  // A sealing failure ends the op with that status instead of sending anything.
  if (status != QS_ServerReq_Recv) return status;
  SetRequest(request);
  state_ = kLoginSent;
  return QS_ServerReq_Recv;
}

SmartPtr<ByteBuffer> GetCertOp::BuildLoginRequest(KitStatus& status) {
  // A new random session key for each login attempt; the challenge and login reply are decrypted
  // with it, so it must stay the same until the login reply is read.
  sessionCipher_.SetRandomKey(kSessionKeyLength);
  const std::string& sessionKey = sessionCipher_.GetKey();
  const std::vector<ElGamal>& keys = block_->keys();
  SmartPtr<ByteBuffer> sealedKey =
      keys.empty() ? nullptr : keys.front().Encrypt(sessionKey.data(), static_cast<int>(sessionKey.size()));
  // The sealed key is framed with a u16 length, so more than 65535 bytes cannot be sent.
  if (!sealedKey || sealedKey->length() > 0xFFFF) {
    status = QS_GetCert_PubKeyEncryptFailure;
    return nullptr;
  }

  WriteBuffer plain;
  plain.AppendBytes(sessionKey.data(), 2);
  plain.AppendShort(block_->blockId());
  plain.AppendLong(createAccount_ ? kCreateAccount : kLogin);
  plain.AppendWString(context_->GetUserName(), 2);
  plain.AppendWString(context_->GetPassword(), 2);
  plain.AppendWString(newPassword_, 2);
  context_->WriteLoginData(plain);
  SmartPtr<ByteBuffer> sealedLogin;
  // Encrypted only when every append succeeded; otherwise the login goes out with a zero-length
  // sealed block, as below.
  if (!plain.Failed()) sealedLogin = sessionCipher_.Encrypt(plain.Data(), static_cast<int>(plain.Length()));

  WriteBuffer out(kLengthFieldSize);
  WriteHeader(out, kLoginRequest);
  out.AppendShort(block_->blockId());
  out.AppendBuffer(sealedKey, 2);
  if (sealedLogin && sealedLogin->length() <= 0xFFFF) {
    out.AppendBuffer(sealedLogin, 2);
  } else {
    out.AppendShort(0);
  }
  SmartPtr<ByteBuffer> message = out.ToByteBuffer();
  if (!message) status = QS_GetCert_PubKeyEncryptFailure;
  return message;
}

SmartPtr<ByteBuffer> GetCertOp::BuildChallengeAnswer() {
  WriteBuffer hashes;
  // The hashes are written over the last challenge received and sent under the session key; as
  // with the login, a failed or oversized encryption sends a zero length.
  context_->WriteCommunityHashes(hashes, challenge_);
  SmartPtr<ByteBuffer> sealed = sessionCipher_.Encrypt(hashes.Data(), static_cast<int>(hashes.Length()));
  WriteBuffer out(kLengthFieldSize);
  WriteHeader(out, kChallengeAnswer);
  if (sealed && sealed->length() <= 0xFFFF) {
    out.AppendBuffer(sealed, 2);
  } else {
    out.AppendShort(0);
  }
  return out.ToByteBuffer();
}

KitStatus GetCertOp::CheckResponse() {
  SmartPtr<ByteBuffer> reply = Reply();
  if (!reply) return QS_ServerReq_TryNextServer;
  ReadBuffer in(reply->data(), reply->length());
  // The header is checked before the state, so a wrong form byte or service sends the op to the
  // next server.
  if (in.ReadByte() != kHeaderForm || in.ReadShort() != kService) return QS_ServerReq_TryNextServer;
  uint16_t type = in.ReadShort();
  // In kReady only a key-block reply is accepted; in kLoginSent a challenge or the login reply.
  if (state_ == kReady) {
    return type == kKeyBlockReply ? CheckKeyBlockReply(in) : QS_ServerReq_TryNextServer;
  }
  switch (type) {
    case kChallenge: return CheckChallenge(in);
    case kLoginReply: return CheckLoginReply(in);
    default: return QS_ServerReq_TryNextServer;
  }
}

KitStatus GetCertOp::CheckKeyBlockReply(ReadBuffer& in) {
  // A negative status in the reply counts as a refusal from this server.
  if (static_cast<int16_t>(in.ReadShort()) < 0) return QS_ServerReq_TryNextServer;
  uint16_t length = 0;
  const unsigned char* blob = ReadBlock(in, length);
  SmartPtr<AuthPubKeyBlock> block = new AuthPubKeyBlock(blob, length);
  block->Unpack();
  // The block is adopted only when signed by the verifier key; Send makes GetRequest build the
  // login with it.
  if (!block->VerifySignature(VerifierKey())) return QS_ServerReq_TryNextServer;
  block_ = block;
  return QS_ServerReq_Send;
}

KitStatus GetCertOp::CheckChallenge(ReadBuffer& in) {
  uint16_t length = 0;
  const unsigned char* sealed = ReadBlock(in, length);
  SmartPtr<ByteBuffer> plain = sessionCipher_.Decrypt(sealed, length);
  // A challenge shorter than its 16 bytes is a bad reply, not a short read.
  if (!plain || plain->length() < kChallengeLength) return QS_ServerReq_TryNextServer;
  // Only the first 16 plaintext bytes are kept, for the challenge answer and the context's AddKey;
  // extra bytes are ignored.
  challenge_.assign(reinterpret_cast<const char*>(plain->data()), kChallengeLength);
  context_->AddKey(challenge_.data());
  return QS_ServerReq_Send;
}

KitStatus GetCertOp::CheckLoginReply(ReadBuffer& in) {
  int16_t status = static_cast<int16_t>(in.ReadShort());
  if (status < 0) {
    // A refused login withdraws the key this attempt's challenge added; QS_CommServ_Failure
    // becomes a try-next-server, and other negative codes end the op unchanged.
    if (!challenge_.empty()) context_->RemoveKey(challenge_.data());
    return status == QS_CommServ_Failure ? static_cast<KitStatus>(QS_ServerReq_TryNextServer) : status;
  }

  // Text blocks are read past and not used.
  uint8_t texts = in.ReadByte();
  for (uint8_t i = 0; i < texts; ++i) {
    uint16_t skipped = 0;
    ReadBlock(in, skipped);
  }

  SmartPtr<AuthCertificate> certificate;
  SmartPtr<Auth2Certificate> certificate2;
  int32_t delta = 0;
  uint8_t items = in.ReadByte();
  // Items are a type byte, a u16 length and the bytes: 1 and 6 are the two certificate kinds, 3 a
  // replacement key block, anything else skipped. A block earlier in the list is the one that
  // verifies certificates after it.
  for (uint8_t i = 0; i < items; ++i) {
    uint8_t type = in.ReadByte();
    uint16_t length = 0;
    const unsigned char* blob = ReadBlock(in, length);
    SmartPtr<AuthCertificateBase> received;
    if (type == 1) {
      certificate = new AuthCertificate(blob, length);
      received = certificate.get();
    } else if (type == 6) {
      certificate2 = new Auth2Certificate(blob, length);
      received = certificate2.get();
    } else if (type == 3) {
      SmartPtr<AuthPubKeyBlock> block = new AuthPubKeyBlock(blob, length);
      block->Unpack();
      if (!block->VerifySignature(VerifierKey())) return QS_ServerReq_TryNextServer;
      block_ = block;
      continue;
    } else {
      continue;
    }
    received->Unpack();
    if (!received->valid() || !block_ || !block_->VerifyCertificate(*received)) return QS_ServerReq_TryNextServer;
    // The offset comes from the last verified certificate: issued at 1000500 with a local time of
    // 1000000 gives 500.
    delta = Clamp32(static_cast<int64_t>(static_cast<int32_t>(received->issueTime())) -
                    static_cast<int64_t>(AuthTimeNow()));
  }

  // Dates the pending keys with the new certificate's times; a reply
  // without any certificate leaves the store as it was.
  const AuthCertificateBase* dating = certificate ? static_cast<const AuthCertificateBase*>(certificate.get())
                                                  : static_cast<const AuthCertificateBase*>(certificate2.get());
  if (dating) {
    int32_t issue = static_cast<int32_t>(dating->issueTime());
    int32_t expiry = static_cast<int32_t>(dating->expiryTime());
    // The lifetime is expiry minus issue, so issue 1000000 and expiry 1086400 give 86400.
    context_->UpdateKeyStore(issue, Clamp32(static_cast<int64_t>(expiry) - issue));
  }

  // Everything after the items is the secret part, sealed under the session key.
  uint32_t rest = in.Remaining();
  SmartPtr<ByteBuffer> secret = sessionCipher_.Decrypt(in.ReadBytes(rest), static_cast<int>(rest));
  if (!secret) return QS_ServerReq_TryNextServer;
  ReadBuffer secrets(secret->data(), secret->length());
  ElGamal privateKey;
  const std::string& sessionKey = sessionCipher_.GetKey();
  uint8_t count = secrets.ReadByte();
  for (uint8_t i = 0; i < count; ++i) {
    uint8_t type = secrets.ReadByte();
    uint16_t length = 0;
    const unsigned char* item = ReadBlock(secrets, length);
    if (type == 2) {
      if (!privateKey.SetPrivateKey(item, length)) return QS_ServerReq_TryNextServer;
    } else if (type == 4) {
      // The item must be two bytes followed by exactly this login's session key, so a reply not
      // made for this key is rejected.
      if (length != sessionKey.size() + 2 || std::memcmp(item + 2, sessionKey.data(), sessionKey.size()) != 0) {
        return QS_ServerReq_TryNextServer;
      }
    }
  }
  // Both certificate kinds are required; by this point the key store update above has already been
  // made.
  if (!certificate || !certificate2) return QS_ServerReq_TryNextServer;

  // The peer data is published to the context, and a changed password is stored there only after a
  // successful login.
  result_ = new AuthPeerData(certificate, block_, privateKey, delta, certificate2);
  if (!newPassword_.empty()) context_->SetPassword(newPassword_);
  context_->SetPeerData(result_);
  return QS_Success;
}

}  // namespace QAVAPI
