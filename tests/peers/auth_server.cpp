/*
 * Emulates the auth server's side of the login exchange on framed connections. Handle checks each
 * body's header (byte 5, service 12, then a type) and records the type and body under mutex_. Type
 * 1 gets the signed key block (2). Type 3 is opened with the block key, checked against the
 * accounts and answered with challenges (4) or the verdict (6). Each type 5 answer is decrypted
 * with the session key and recorded before the next challenge or the verdict. A thread-local
 * Connection carries the session key, the remaining challenges and the verdict from the login to
 * later messages, and the script's fault bends each reply.
 */
#include "tests/peers/auth_server.h"

#include "tests/crypto_support/ref_blowfish.h"

namespace peers {
namespace {

constexpr uint16_t kService = 12;

}  // namespace

AuthServer::AuthServer(const AuthKeySet& keys)
    : issuer_(keys, 0xA0751), server_([this](FramedConnection& c, const Bytes& body) { return Handle(c, body); }) {}

AuthServer::~AuthServer() { server_.Stop(); }

void AuthServer::AddAccount(const std::u16string& user, const std::u16string& password) {
  std::lock_guard<std::mutex> guard(mutex_);
  accounts_[user] = password;
}

bool AuthServer::HasAccount(const std::u16string& user) {
  std::lock_guard<std::mutex> guard(mutex_);
  return accounts_.count(user) != 0;
}

void AuthServer::SetScript(const AuthScript& script) {
  std::lock_guard<std::mutex> guard(mutex_);
  script_ = script;
}

std::vector<uint16_t> AuthServer::MessageTypes() {
  std::lock_guard<std::mutex> guard(mutex_);
  return types_;
}

std::vector<Bytes> AuthServer::Messages() {
  std::lock_guard<std::mutex> guard(mutex_);
  return messages_;
}

std::vector<LoginRecord> AuthServer::Logins() {
  std::lock_guard<std::mutex> guard(mutex_);
  return logins_;
}

std::vector<std::string> AuthServer::ChallengesSent() {
  std::lock_guard<std::mutex> guard(mutex_);
  return challenges_;
}

std::vector<std::string> AuthServer::ChallengeAnswers() {
  std::lock_guard<std::mutex> guard(mutex_);
  return answers_;
}

void AuthServer::ClearRecords() {
  std::lock_guard<std::mutex> guard(mutex_);
  types_.clear();
  messages_.clear();
  logins_.clear();
  challenges_.clear();
  answers_.clear();
}

Bytes AuthServer::Header(uint16_t type) const {
  WireWriter w;
  // Every reply header repeats the request's form: byte 5, the service, then the reply type; only
  // kWrongHeader writes service 13.
  w.U8(5).U16(script_.fault == AuthFault::kWrongHeader ? kService + 1 : kService).U16(type);
  return w.Data();
}

bool AuthServer::Handle(FramedConnection& connection, const Bytes& body) {
  // Each connection runs on a thread of its own.
  static thread_local Connection state;
  std::lock_guard<std::mutex> guard(mutex_);
  uint16_t type = 0;
  try {
    WireReader header(body);
    // A body with another first byte or service, or one too short for the five header bytes, is
    // refused before anything is recorded.
    if (header.U8() != 5 || header.U16() != kService) return false;
    type = header.U16();
  } catch (const ShortMessage&) {
    return false;
  }
  types_.push_back(type);
  messages_.push_back(body);
  // Under kSilence the message is still recorded and true is returned, but nothing is sent;
  // kSilentLogin answers only the key-block request.
  if (script_.fault == AuthFault::kSilence || (script_.fault == AuthFault::kSilentLogin && type != 1)) return true;

  Bytes reply;
  if (type == 1) {
    reply = KeyBlockReply();
  } else if (type == 3) {
    LoginRecord login;
    DecodeLogin(body, login);
    logins_.push_back(login);
    // The login is recorded even when it could not be opened, so tests can inspect what arrived.
    if (!login.decoded) return false;
    state.sessionKey = login.sessionKey;
    state.challengesLeft = script_.challenges;
    state.user = login.user;
    // The verdict is fixed now but held back until every scripted challenge has been answered.
    state.status = CheckAccount(login);
    reply = state.challengesLeft > 0 ? ChallengeReply(state) : LoginReply(state, state.status);
  } else if (type == 5) {
    try {
      WireReader in(body);
      in.U8(), in.U16(), in.U16();
      auto plain = qavtest::RefBlowfishDecrypt(state.sessionKey, FromBytes(in.Buf2()));
      // An answer that does not decrypt is recorded as an empty string, so the answers stay in
      // step with the challenges sent.
      answers_.push_back(plain ? *plain : std::string());
    } catch (const ShortMessage&) {
      return false;
    }
    reply = state.challengesLeft > 0 ? ChallengeReply(state) : LoginReply(state, state.status);
  } else {
    return false;
  }
  return connection.Send(reply);
}

Bytes AuthServer::KeyBlockReply() {
  // clockOffset moves both the issue time and the expiry time of the block away from the local
  // clock.
  uint32_t now = ServerNow() + script_.clockOffset;
  const AuthKeySet& keys = issuer_.Keys();
  const qavtest::RefKey& signer = script_.fault == AuthFault::kRogueBlock ? keys.rogue : keys.verifier;
  std::string block = issuer_.Block(signer, now, now + script_.blockLifetime);
  WireWriter w;
  w.Raw(Header(2)).S16(0).Buf2(ToBytes(block));
  return w.Data();
}

// Fills login field by field as far as parsing gets. decoded turns true only when the whole
// plaintext was read with no byte left over. It stays false when the session key or the login does
// not decrypt, or when any read runs short.
void AuthServer::DecodeLogin(const Bytes& body, LoginRecord& login) {
  try {
    WireReader in(body);
    // Skips the five header bytes that Handle already checked; then come the block id, the sealed
    // session key and the sealed login.
    in.U8(), in.U16(), in.U16();
    login.blockId = in.U16();
    login.sealedKey = FromBytes(in.Buf2());
    std::string sealedLogin = FromBytes(in.Buf2());
    auto key = qavtest::RefDecrypt(issuer_.Keys().block, login.sealedKey);
    if (!key) return;
    login.sessionKey = *key;
    auto plain = qavtest::RefBlowfishDecrypt(login.sessionKey, sealedLogin);
    if (!plain) return;
    login.plaintext = *plain;
    Bytes bytes = ToBytes(*plain);
    WireReader p(bytes);
    login.keyPrefix = std::string(1, static_cast<char>(p.U8()));
    login.keyPrefix += static_cast<char>(p.U8());
    login.innerBlockId = p.U16();
    login.kind = p.U32();
    login.user = p.WStr2();
    login.password = p.WStr2();
    login.newPassword = p.WStr2();
    login.loginDataFlag = p.U8();
    uint8_t communities = p.U8();
    for (uint8_t i = 0; i < communities; ++i) login.communities.push_back(p.WStr2());
    login.itemCount = p.U16();
    for (uint16_t i = 0; i < login.itemCount; ++i) {
      uint8_t type = p.U8();
      Bytes item = p.Buf2();
      // Only items of type 6 are opened, as a count byte followed by that many 8-byte stored keys;
      // every other item is read and skipped.
      if (type != 6) continue;
      WireReader keys(item);
      uint8_t count = keys.U8();
      for (uint8_t k = 0; k < count; ++k) {
        std::string stored;
        for (int b = 0; b < 8; ++b) stored += static_cast<char>(keys.U8());
        login.storedKeys.push_back(stored);
      }
    }
    login.decoded = p.AtEnd();
  } catch (const ShortMessage&) {
    login.decoded = false;
  }
}

int16_t AuthServer::CheckAccount(const LoginRecord& login) {
  // Kind 15 registers a new user and fails with -1505 when the name exists. Kind 14 logs in and
  // fails with -1506 for an unknown user or -1507 for a wrong password. Any other kind gets -4.
  // Registration stores the password, so a later kind 14 login with it returns 0.
  auto it = accounts_.find(login.user);
  if (login.kind == 15) {
    if (it != accounts_.end()) return -1505;
    accounts_[login.user] = login.password;
    return 0;
  }
  if (login.kind != 14) return -4;
  if (it == accounts_.end()) return -1506;
  if (it->second != login.password) return -1507;
  return 0;
}

Bytes AuthServer::ChallengeReply(Connection& state) {
  // Counted down before the reply is built, so after script_.challenges challenges Handle sends
  // the verdict instead.
  --state.challengesLeft;
  WireWriter w;
  w.Raw(Header(4));
  if (script_.fault == AuthFault::kUndecryptableChallenge) {
    // Thirteen random bytes, never encrypted, fill the field, and nothing is recorded in
    // challenges_.
    w.Buf2(ToBytes(issuer_.RandomBytes(13)));
    return w.Data();
  }
  // More than the 16 bytes the client takes: the rest is ignored.
  std::string plain = issuer_.RandomBytes(script_.fault == AuthFault::kShortChallenge ? 8 : 20);
  // Records at most 16 bytes: 16 of the usual 20, or all 8 under kShortChallenge.
  challenges_.push_back(plain.substr(0, 16));
  w.Buf2(ToBytes(qavtest::RefBlowfishEncrypt(state.sessionKey, plain)));
  return w.Data();
}

Bytes AuthServer::LoginReply(Connection& state, int16_t status) {
  WireWriter w;
  w.Raw(Header(6));
  // kStatusFailure overrides even a successful verdict, and any negative status ends the reply
  // right after the status.
  if (script_.fault == AuthFault::kStatusFailure) status = -1;
  w.S16(status);
  if (status < 0) return w.Data();

  const AuthKeySet& keys = issuer_.Keys();
  uint32_t now = ServerNow() + script_.clockOffset;
  uint32_t expiry = now + script_.certificateLifetime;
  w.U8(1).U16(7).Raw(ToBytes("welcome"));
  std::vector<std::pair<uint8_t, std::string>> items;
  // Items go out in this order: the optional new block (3), the certificate (1), then the newer
  // certificate (6) naming the user from the login. kNoCertificate drops both certificates and
  // kOneCertificate drops the second.
  if (script_.sendBlock) items.emplace_back(3, issuer_.Block(keys.verifier, now, now + script_.blockLifetime));
  if (script_.fault != AuthFault::kNoCertificate) {
    items.emplace_back(1, issuer_.Certificate(keys.block, keys.user, kUserId, now, expiry));
    if (script_.fault != AuthFault::kOneCertificate) {
      items.emplace_back(6, issuer_.Certificate2(keys.block, keys.user, kUserId, state.user, now, expiry));
    }
  }
  w.U8(static_cast<uint8_t>(items.size()));
  for (const auto& item : items) w.U8(item.first).Buf2(ToBytes(item.second));

  WireWriter secret;
  // The echo is the bytes 1 and 2 followed by the session key; kWrongEcho flips bits in its last
  // byte.
  std::string echo = "\x01\x02" + state.sessionKey;
  if (script_.fault == AuthFault::kWrongEcho) echo.back() ^= 0x5A;
  bool withKey = script_.fault != AuthFault::kNoPrivateKey;
  bool withEcho = script_.fault != AuthFault::kNoEcho;
  // The count byte is 2, 1 or 0, depending on whether faults drop the private key (entry 2) or the
  // echo (entry 4).
  secret.U8(static_cast<uint8_t>((withKey ? 1 : 0) + (withEcho ? 1 : 0)));
  if (withKey) secret.U8(2).Buf2(ToBytes(qavtest::DerPrivateKey(keys.user)));
  if (withEcho) secret.U8(4).Buf2(ToBytes(echo));
  // The secret part is encrypted with the session key and appended raw, with no length field of
  // its own.
  w.Raw(ToBytes(qavtest::RefBlowfishEncrypt(state.sessionKey, FromBytes(secret.Data()))));
  return w.Data();
}

}  // namespace peers
