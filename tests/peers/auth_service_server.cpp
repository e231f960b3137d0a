/*
 * Emulates a service that authenticates clients by certificate and then carries a sealed session.
 * The client's hello (50) brings its certificate, which is checked against the block key. The
 * server answers with challenge 51, which holds its own secret B sealed to the client key plus the
 * server certificate. The client's 52 must echo B and add an 8-byte secret A, which the server
 * proves back in 53 before the session starts. Progress per connection sits in a thread-local
 * Connection whose stage goes 0, 1, 2; afterwards messages are echoed and recorded, pushed to the
 * client, or handed to a SessionHandler through a SessionChannel. Records and counters live under
 * mutex_, and changed_ wakes the waiting readers.
 */
#include "tests/peers/auth_service_server.h"

#include <chrono>

namespace peers {
namespace {

constexpr uint32_t kHello = 50, kChallenge1 = 51, kChallenge2 = 52, kComplete = 53;
constexpr int kPushLimit = 200000;
constexpr auto kPushTimeLimit = std::chrono::seconds(60);

// Twice the byte length of q: a 160-bit q gives 2 * 20 = 40 bytes.
size_t SignatureLength(const qavtest::RefKey& signer) { return 2 * ((mpz_sizeinbase(signer.q.get_mpz_t(), 2) + 7) / 8); }

Bytes Sealed(const std::string& cipher) {
  WireWriter w;
  w.Buf2(ToBytes(cipher));
  return w.Data();
}

// The user name that a newer certificate carries behind its key.
std::u16string CertificateName(const std::string& certificate, size_t keyLength) {
  try {
    // The name follows the 22 header bytes and the key. When that offset runs past the end, substr
    // throws and the name comes back empty.
    Bytes bytes = ToBytes(certificate.substr(22 + keyLength));
    WireReader in(bytes);
    return in.WStr2();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

SessionChannel::SessionChannel(FramedConnection& connection, std::shared_ptr<qavtest::RefSession> session,
                               HelloRecord hello, int mode, uint32_t id)
    : connection_(&connection), session_(std::move(session)), hello_(std::move(hello)), mode_(mode), id_(id) {}

// Sealed through the session when there is one, otherwise sent as a plain framed body; after
// MarkEnded every send returns false.
bool SessionChannel::Send(const Bytes& body) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (ended_) return false;
  if (!session_) return connection_->Send(body);
  return connection_->SendRaw(ToBytes(session_->Seal(FromBytes(body))));
}

bool SessionChannel::SendUnsealed(const Bytes& body) {
  std::lock_guard<std::mutex> guard(mutex_);
  return !ended_ && connection_->Send(body);
}

void SessionChannel::Close() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!ended_) connection_->Shutdown();
}

bool SessionChannel::Ended() {
  std::lock_guard<std::mutex> guard(mutex_);
  return ended_;
}

void SessionChannel::MarkEnded() {
  std::lock_guard<std::mutex> guard(mutex_);
  ended_ = true;
}

AuthServiceServer::AuthServiceServer(int lengthFieldSize, const AuthKeySet& keys, SessionHandler* handler)
    : lengthFieldSize_(lengthFieldSize),
      handler_(handler),
      issuer_(keys, 0x5E7203),
      server_([this](FramedConnection& c, const Bytes& body) { return Handle(c, body); }, lengthFieldSize,
              [this](FramedConnection&) { Closed(); }) {}

AuthServiceServer::~AuthServiceServer() { server_.Stop(); }

void AuthServiceServer::SetScript(const ServiceScript& script) {
  std::lock_guard<std::mutex> guard(mutex_);
  script_ = script;
}

std::vector<HelloRecord> AuthServiceServer::Hellos() {
  std::lock_guard<std::mutex> guard(mutex_);
  return hellos_;
}

int AuthServiceServer::Handshakes() {
  std::lock_guard<std::mutex> guard(mutex_);
  return handshakes_;
}

std::vector<Bytes> AuthServiceServer::PlainMessages() {
  std::lock_guard<std::mutex> guard(mutex_);
  return plain_;
}

bool AuthServiceServer::WaitForPlainMessages(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return plain_.size() >= count; });
}

bool AuthServiceServer::WaitForEndedConnections(int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ended_ >= count; });
}

int AuthServiceServer::Pushed() {
  std::lock_guard<std::mutex> guard(mutex_);
  return pushed_;
}

void AuthServiceServer::ForgetSessions() {
  std::lock_guard<std::mutex> guard(mutex_);
  sessions_.clear();
}

std::string AuthServiceServer::Wire(const Bytes& body) const {
  // The length field counts itself and is little-endian: a 10-byte body with a 2-byte field gives
  // a total of 12, written as the bytes 0x0C 0x00.
  size_t total = body.size() + static_cast<size_t>(lengthFieldSize_);
  std::string wire;
  for (int i = 0; i < lengthFieldSize_; ++i) wire += static_cast<char>(total >> (8 * i));
  return wire + FromBytes(body);
}

std::string AuthServiceServer::ServerCertificate(bool auth2) {
  const AuthKeySet& keys = issuer_.Keys();
  uint32_t now = ServerNow();
  // An expired certificate runs from an hour ago to ten seconds ago; any other runs from a minute
  // ago to an hour ahead.
  bool expired = script_.fault == ServiceFault::kExpiredCertificate;
  uint32_t issue = expired ? now - 3600 : now - 60;
  uint32_t expiry = expired ? now - 10 : now + 3600;
  const qavtest::RefKey& signer = script_.fault == ServiceFault::kRogueCertificate ? keys.rogue : keys.block;
  return auth2 ? issuer_.Certificate2(signer, keys.server, 1, u"service", issue, expiry)
               : issuer_.Certificate(signer, keys.server, 1, issue, expiry);
}

AuthServiceServer::Connection& AuthServiceServer::ThreadState() {
  // Each connection runs on a thread of its own.
  static thread_local Connection state;
  return state;
}

bool AuthServiceServer::Handle(FramedConnection& connection, const Bytes& body) {
  Connection& state = ThreadState();
  bool pushing = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // kSilence reads everything and answers nothing, hellos included.
    if (script_.fault == ServiceFault::kSilence) return true;
    // Once the handshake is done, and for any body whose first byte is 12, the session path takes
    // over. Everything else must be a service message in handshake order: a hello at stage 0, then
    // challenge 2 at stage 1.
    if (state.stage == 2 || (!body.empty() && body[0] == 12)) {
      if (!HandleSession(state, connection, body)) return false;
      if (!handler_) return true;
    } else {
      try {
        WireReader in(body);
        if (in.U32() != kService) return false;
        uint32_t type = in.U32();
        if (type == kHello && state.stage == 0) return HandleHello(state, connection, in);
        if (type != kChallenge2 || state.stage != 1) return false;
        if (!HandleChallenge2(state, connection, in)) return false;
        // Pushing starts only after the handshake and runs outside the lock, because Push takes
        // mutex_ for each message.
        pushing = script_.pushCount != 0;
      } catch (const ShortMessage&) {
        return false;
      }
    }
  }
  // With a handler, the session is handed over outside mutex_; without one, Push may stream
  // messages to the client.
  if (handler_) return HandOver(state, connection);
  return !pushing || Push(state, connection);
}

bool AuthServiceServer::HandOver(Connection& state, FramedConnection& connection) {
  if (state.stage != 2) return true;
  // The first call after the handshake opens the channel with a fresh id and tells the handler.
  // Later calls pass on the message that HandleSession parked in forHandler, if there is one.
  if (!state.channel) {
    uint32_t id;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      id = nextChannelId_++;
    }
    state.channel = std::make_shared<SessionChannel>(connection, state.session, state.hello, state.mode, id);
    handler_->SessionOpened(state.channel);
  }
  if (!state.forHandler) return true;
  Bytes plain = std::move(*state.forHandler);
  state.forHandler.reset();
  return handler_->SessionMessage(*state.channel, plain);
}

void AuthServiceServer::Closed() {
  Connection& state = ThreadState();
  if (state.channel) {
    // The channel is marked ended before the handler hears of it, so any send through the channel
    // from then on returns false.
    state.channel->MarkEnded();
    handler_->SessionClosed(*state.channel);
  }
  std::lock_guard<std::mutex> guard(mutex_);
  ++ended_;
  changed_.notify_all();
}

bool AuthServiceServer::HandleHello(Connection& state, FramedConnection& connection, WireReader& in) {
  const AuthKeySet& keys = issuer_.Keys();
  HelloRecord hello;
  hello.modeByte = in.U8();
  hello.encryptByte = in.U8();
  hello.flags = in.U16();
  hello.certificate = FromBytes(in.Buf2());
  // Mode byte 2 gives mode 1, a session with an id kept for resumption. Otherwise encrypt byte 1
  // gives mode 2, a session without an id, and anything else gives mode 3, which has no session at
  // all.
  state.mode = hello.modeByte == 2 ? 1 : (hello.encryptByte == 1 ? 2 : 3);

  // Both layouts carry the key length at offset 20 and the key behind it;
  // the plain layout ends with the signature right after the key.
  const std::string& certificate = hello.certificate;
  size_t signature = SignatureLength(keys.block);
  int16_t status = 0;
  std::optional<qavtest::RefKey> clientKey;
  if (certificate.size() > 22 + signature) {
    size_t keyLength = static_cast<uint8_t>(certificate[20]) | (static_cast<uint8_t>(certificate[21]) << 8);
    // Only the plain layout is exactly 22 + key + signature bytes long: with a 100-byte key and a
    // 40-byte signature that is 162, and any other length is read as the newer layout.
    hello.auth2 = certificate.size() != 22 + keyLength + signature;
    if (22 + keyLength <= certificate.size()) clientKey = qavtest::ParseDerKey(certificate.substr(22, keyLength), false);
    if (hello.auth2 && 22 + keyLength <= certificate.size()) hello.name = CertificateName(certificate, keyLength);
    uint32_t expiry = 0;
    // Expiry is the little-endian 32-bit value at offset 6, compared signed with the server clock;
    // it gets -19 when it is not in the future.
    for (int i = 0; i < 4; ++i) expiry |= uint32_t{static_cast<uint8_t>(certificate[6 + i])} << (8 * i);
    size_t signedLength = certificate.size() - signature;
    if (!clientKey ||
        !qavtest::RefVerify(keys.block, certificate.substr(0, signedLength), certificate.substr(signedLength))) {
      status = -18;
    } else if (static_cast<int32_t>(expiry) <= static_cast<int32_t>(ServerNow())) {
      status = -19;
    }
  } else {
    status = -18;
  }
  hellos_.push_back(hello);
  changed_.notify_all();
  // Each rejection spends one of the script's count on a hello that passed, so later hellos go
  // through once the count reaches zero.
  if (status == 0 && script_.rejections > 0) {
    --script_.rejections;
    status = script_.rejectStatus;
  }

  WireWriter w;
  w.U32(kService);
  if (status != 0) {
    w.U32(kComplete).S16(status).U16(1).Buf2(ToBytes("certificate refused"));
    return connection.Send(w.Data());
  }
  state.clientKey = *clientKey;
  state.auth2 = hello.auth2;
  state.hello = hello;
  if (script_.fault == ServiceFault::kEarlyComplete) {
    // kEarlyComplete sends the final reply at once, with a random A proof, and skips both
    // challenges; stage stays 0.
    w.U32(kComplete).S16(0).Raw(Sealed(issuer_.Encrypt(state.clientKey, std::string("\x08\x00", 2) + issuer_.RandomBytes(8))));
    if (state.mode == 1) w.U16(1);
    return connection.Send(w.Data());
  }
  size_t secretLength = script_.fault == ServiceFault::kShortB ? 4 : script_.fault == ServiceFault::kLongB ? 57 : 16;
  state.secretB = issuer_.RandomBytes(secretLength);
  std::string plain;
  // B goes out behind a little-endian 2-byte length: 16 bytes of B make the plaintext 0x10 0x00
  // followed by B.
  plain += static_cast<char>(secretLength & 0xFF);
  plain += static_cast<char>(secretLength >> 8);
  plain += state.secretB;
  if (script_.fault == ServiceFault::kShortSecret) plain = "\x05";
  w.U32(kChallenge1).Raw(Sealed(issuer_.Encrypt(state.clientKey, plain))).Buf2(ToBytes(ServerCertificate(state.auth2)));
  state.stage = 1;
  return connection.Send(w.Data());
}

bool AuthServiceServer::HandleChallenge2(Connection& state, FramedConnection& connection, WireReader& in) {
  auto plain = qavtest::RefDecrypt(issuer_.Keys().server, FromBytes(in.Buf2()));
  if (!plain || plain->size() < 2) return false;
  size_t length = static_cast<uint8_t>((*plain)[0]) | (static_cast<uint8_t>((*plain)[1]) << 8);
  // The client must send back B exactly and then exactly 8 bytes of A: with a 16-byte B, the
  // plaintext is 2 + 16 + 8 = 26 bytes.
  if (plain->size() != 2 + length + 8 || plain->substr(2, length) != state.secretB) return false;
  std::string secretA = plain->substr(2 + length);

  std::string proof = std::string("\x08\x00", 2) + secretA;
  // kWrongA proves only the first 7 bytes of A, under a length of 7.
  if (script_.fault == ServiceFault::kWrongA) proof = std::string("\x07\x00", 2) + secretA.substr(0, 7);
  WireWriter w;
  w.U32(kService).U32(kComplete).S16(0).Raw(Sealed(issuer_.Encrypt(state.clientKey, proof)));
  uint16_t sessionId = 0;
  if (state.mode == 1) {
    sessionId = nextSessionId_++;
    w.U16(sessionId);
  }
  // The session is created only after this reply is sent, so 53 itself goes out unsealed.
  if (!connection.Send(w.Data())) return false;
  if (state.mode != 3) {
    state.session = std::make_shared<qavtest::RefSession>(state.mode, sessionId, state.secretB, lengthFieldSize_);
    // Only mode 1 sessions are stored by id, and ForgetSessions clears them.
    if (state.mode == 1) sessions_[sessionId] = state.session;
  }
  state.stage = 2;
  ++handshakes_;
  changed_.notify_all();
  return true;
}

bool AuthServiceServer::HandleSession(Connection& state, FramedConnection& connection, const Bytes& body) {
  // A handler gets only what its session sealed.
  if (handler_ && state.session && (body.empty() || body[0] != 12)) return true;
  Bytes plain = body;
  if (!body.empty() && body[0] == 12) {
    // Bytes 1 and 2 of a sealed message hold the session id, little-endian. A connection with no
    // session yet resumes that stored session in mode 1 at stage 2, and an unknown id gets the
    // type 15 reply while the connection stays open.
    if (!state.session && body.size() >= 3) {
      auto it = sessions_.find(static_cast<uint16_t>(body[1] | (body[2] << 8)));
      if (it == sessions_.end()) {
        // The answer to a session the server no longer knows.
        WireWriter w;
        w.U32(1).U32(15).U16(0);
        return connection.Send(w.Data());
      }
      state.session = it->second;
      state.mode = 1;
      state.stage = 2;
    }
    if (!state.session) return false;
    // Open gets the frame rebuilt with its length field, as it arrived on the wire.
    auto opened = state.session->Open(Wire(body));
    if (!opened) return false;
    plain = ToBytes(*opened);
  }
  // A handler's message is parked here for HandOver to deliver once mutex_ is released.
  if (handler_) {
    state.forHandler = std::move(plain);
    return true;
  }
  plain_.push_back(plain);
  changed_.notify_all();
  // Keep-alives (form 3, service 1, type 7) get no answer.
  if (plain == Bytes{3, 1, 7}) return true;
  // Every other message is echoed back, sealed when the connection has a session.
  if (state.session) return connection.SendRaw(ToBytes(state.session->Seal(FromBytes(plain))));
  return connection.Send(plain);
}

bool AuthServiceServer::Push(Connection& state, FramedConnection& connection) {
  auto start = std::chrono::steady_clock::now();
  // Stops after pushCount messages. When pushCount is negative, it stops after 200000 messages or
  // 60 seconds, whichever comes first.
  for (int i = 0; i < kPushLimit && std::chrono::steady_clock::now() - start < kPushTimeLimit; ++i) {
    std::string wire;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (script_.pushCount >= 0 && i >= script_.pushCount) return true;
      WireWriter w;
      // Each push is header byte 5, the push service and type 1, followed by its index i.
      w.U8(5).U16(kPushService).U16(1).U32(static_cast<uint32_t>(i));
      wire = state.session ? state.session->Seal(FromBytes(w.Data())) : Wire(w.Data());
    }
    // Sent outside mutex_, and pushed_ counts only the sends that succeeded.
    if (!connection.SendRaw(ToBytes(wire))) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    ++pushed_;
  }
  return false;
}

}  // namespace peers
