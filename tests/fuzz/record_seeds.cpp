// record_fuzz_seeds OUT_DIR: runs the kit against the emulated servers and
// a real nginx on loopback and writes what they sent, in each fuzz
// target's input form, to OUT_DIR/<target>/<name>. The targets' seed
// corpora in tests/fuzz/corpus/ are made with it:
//
//   build/release/tests/fuzz/record_fuzz_seeds tests/fuzz/corpus
//
// Certificates and key blocks are made to last ten years, so the seeds
// keep passing the expiry checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/auth/auth_context.h"
#include "kit/auth/blowfish.h"
#include "kit/auth/get_cert_op.h"
#include "kit/auth/peer_auth_client.h"
#include "kit/auth/auth_session.h"
#include "kit/dir_add_entity_op.h"
#include "kit/dir_get_op.h"
#include "kit/dir_renew_entity_op.h"
#include "kit/kit_core.h"
#include "kit/routing/ignore_file.h"
#include "platform/registry.h"
#include "tests/crypto_support/ref_elgamal.h"
#include "tests/crypto_support/test_keys.h"
#include "tests/directory/request_test_util.h"
#include "tests/fuzz/fuzz_keys.h"
#include "tests/login/auth_fixtures.h"
#include "tests/peers/auth_server.h"
#include "tests/peers/auth_service_server.h"
#include "tests/peers/dir_server.h"
#include "tests/peers/http_server.h"
#include "tests/peers/nginx_server.h"

namespace {

using namespace QAVAPI;
using peers::Bytes;

// Ten years: expiry times stay within the signed 32-bit seconds.
constexpr uint32_t kLongLife = 10u * 365 * 86400;
// The session key that fuzz_login_reply seals its replies 4 and 6 with.
const std::string kLoginFuzzKey = "fuzzkey8";
// The keys of fuzz_blowfish_decrypt and fuzz_auth_session_decrypt.
const std::string kBlowfishFuzzKey = "fuzzing-key";

// The output directory from the command line.
std::string g_out;
// Counts the seeds saved, for the closing message.
int g_written = 0;

// Throws; main catches it, prints the message and returns 1.
void Fail(const std::string& what) { throw std::runtime_error(what); }

// Only g_out and one level below it are created; mkdir errors such as an existing directory are
// ignored. The parent of g_out must already exist, and an existing seed is overwritten.
void Save(const std::string& target, const std::string& name, const std::string& bytes) {
  std::string dir = g_out + "/" + target;
  ::mkdir(g_out.c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + dir + "/" + name);
  ++g_written;
}

// A null buffer gives an empty string.
std::string Str(const ByteBuffer* buffer) {
  return buffer ? std::string(reinterpret_cast<const char*>(buffer->data()), buffer->length()) : std::string();
}

std::string Byte(int value) { return std::string(1, static_cast<char>(value)); }

// Little-endian low 16 bits: U16(77) is 4D 00.
std::string U16(uint32_t value) { return Byte(value & 0xFF) + Byte((value >> 8) & 0xFF); }

// A plain TCP client with the service's framing, independent of the kit's sockets.
class FramedClient {
 public:
  // The 10-second receive limit makes a stalled server fail recv instead of hanging the recorder.
  explicit FramedClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) Fail("connect");
  }
  ~FramedClient() { ::close(fd_); }

  void Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      // Loops over partial sends; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) Fail("send");
      sent += static_cast<size_t>(n);
    }
  }
  // One message with a 4-byte prefix: its body.
  std::string ReadFrame() {
    // The 4-byte little-endian prefix counts itself: 0C 00 00 00 means 12 bytes, so 8 body bytes
    // follow. Totals below 4 or above 1 MiB fail.
    std::string prefix = Read(4);
    uint32_t total = 0;
    for (int i = 0; i < 4; ++i) total |= static_cast<uint32_t>(static_cast<uint8_t>(prefix[i])) << (8 * i);
    if (total < 4 || total > (1u << 20)) Fail("bad frame");
    return Read(total - 4);
  }
  // Everything until the server closes.
  std::string ReadAll() {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof(buffer), 0)) > 0) all.append(buffer, static_cast<size_t>(n));
    return all;
  }

 private:
  // Exactly n bytes, failing if the peer closes or the time limit passes first.
  std::string Read(size_t n) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < n) {
      ssize_t got = ::recv(fd_, buffer, std::min(sizeof(buffer), n - bytes.size()), 0);
      if (got <= 0) Fail("recv");
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }

  int fd_ = -1;
};

// Wraps any request op and keeps each raw reply before the op's own check runs, so even a reply
// that check rejects is recorded.
template <typename Op>
class Recording : public Op {
 public:
  using Op::Op;
  KitStatus CheckResponse() override {
    replies.push_back(Str(this->Reply()));
    return Op::CheckResponse();
  }
  std::vector<std::string> replies;
};

// ---- directory listings and status replies (fuzz_dir_replies) ----

void RecordDirectory() {
  // One directory /games, a game service in /games and in /, and a chat service in /, with data
  // objects on the game.
  peers::DirServer server;
  peers::DirItem lobby;
  lobby.displayName = u"Game lobby";
  server.AddDirectory(u"/games", lobby);
  peers::DirItem game;
  game.name = u"Duskhollow 1";
  game.displayName = u"Duskhollow";
  game.netAddress = peers::DirServer::RawAddress(0x7F000001, 27015);
  game.long40 = 8;
  game.long80 = 2;
  game.long100 = 100;
  game.long2000 = 7;
  game.dataObjects = {{"map", peers::ToBytes("valley")}, {"mode", peers::ToBytes("\x01\x00")}};
  server.AddService(u"/games", game);
  peers::DirItem chat;
  chat.name = u"Chat";
  chat.displayName = u"Chat server";
  chat.netAddress = peers::DirServer::RawAddress(0x7F000001, 6667);
  server.AddService(u"/", chat);
  server.AddService(u"/", game);

  SmartPtr<ServerContext> context = dirtest::OrderedContext({dirtest::Loopback(server.Port())});
  // perReply 1 makes the server split a listing into one entity per reply, which gives the parts
  // query several seeds; the missing query asks for a path that does not exist, to record its
  // reply.
  const struct {
    const char* name;
    uint32_t flags;
    const char16_t* path;
    int perReply;
  } queries[] = {
      {"default", GetDirOp::kDefaultFlags, u"/", 0},
      {"data", GetDirOp::kDefaultFlags | 0x200 | 0x400 | 0x40 | 0x80 | 0x100 | 0x2000, u"/games", 0},
      {"services", 0x2 | 0x2000000 | 0x4000000, u"/", 0},
      {"directories", 0x1 | 0x10000 | 0x20000 | 0x40000, u"/", 0},
      {"parts", GetDirOp::kDefaultFlags, u"/", 1},
      {"missing", GetDirOp::kDefaultFlags, u"/nowhere", 0},
  };
  for (const auto& query : queries) {
    server.SetEntitiesPerReply(query.perReply);
    SmartPtr<Recording<GetDirOp>> op = new Recording<GetDirOp>(context);
    op->SetFlags(query.flags);
    op->SetPath(query.path);
    op->AddDataType("map");
    op->AddDataType("mode");
    // The status is ignored; only the recorded replies matter.
    dirtest::RunRequest(op, dirtest::Mode::kBlocking, 20000);
    for (size_t i = 0; i < op->replies.size(); ++i) {
      // Selector 01: its bit 0 sends fuzz_dir_replies to the listing parsers.
      Save("fuzz_dir_replies", std::string("listing-") + query.name + "-" + std::to_string(i), "\x01" + op->replies[i]);
    }
  }
  // Back to whole listings for the entity requests below.
  server.SetEntitiesPerReply(0);

  SmartPtr<Recording<AddEntityOp>> add = new Recording<AddEntityOp>(context, true);
  add->SetFlags(0x10);
  add->SetPath(u"/games");
  add->SetName(u"My game");
  add->SetDisplayName(u"My game");
  add->SetNetAddress(new ByteBuffer(peers::DirServer::RawAddress(0x7F000001, 27016).data(), 6));
  add->SetLifespan(300);
  dirtest::RunRequest(add, dirtest::Mode::kBlocking, 20000);
  // Selector 02: bit 0 clear for the status parser, bit 1 set to parse the reply as one that
  // carries an address.
  for (const std::string& reply : add->replies) Save("fuzz_dir_replies", "status-address", "\x02" + reply);

  SmartPtr<Recording<RenewEntityOp>> renew = new Recording<RenewEntityOp>(context, true);
  renew->SetPath(u"/games");
  renew->SetName(u"My game");
  renew->SetLifespan(300);
  dirtest::RunRequest(renew, dirtest::Mode::kBlocking, 20000);
  // Selector 0: the status parser without the address.
  for (const std::string& reply : renew->replies) Save("fuzz_dir_replies", "status-renewed", Byte(0) + reply);

  // Renews a name that was never added, to record the server's refusal.
  SmartPtr<Recording<RenewEntityOp>> gone = new Recording<RenewEntityOp>(context, true);
  gone->SetPath(u"/games");
  gone->SetName(u"Nobody");
  dirtest::RunRequest(gone, dirtest::Mode::kBlocking, 20000);
  for (const std::string& reply : gone->replies) Save("fuzz_dir_replies", "status-refused", Byte(0) + reply);
}

// ---- login replies 2, 4 and 6 (fuzz_login_reply), key blocks,
// certificates and keys (fuzz_auth_blobs, fuzz_der_reader) ----

std::string Unseal(const std::string& key, const std::string& sealed) {
  // Fails if the sealed part does not decrypt.
  Blowfish cipher;
  cipher.SetKey(key);
  SmartPtr<ByteBuffer> plain = cipher.Decrypt(sealed.data(), static_cast<int>(sealed.size()));
  if (!plain) Fail("cannot open a sealed part");
  return Str(plain);
}

// Replaces the first match only; text without a match comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// One account, one challenge, a key block sent, and certificates and key blocks that last
// kLongLife.
void RecordLogin() {
  const peers::AuthKeySet& keys = fuzzkeys::Keys();
  peers::AuthServer server(keys);
  server.AddAccount(u"bob", u"pwd");
  peers::AuthScript script;
  script.challenges = 1;
  script.sendBlock = true;
  script.certificateLifetime = kLongLife;
  script.blockLifetime = kLongLife;
  server.SetScript(script);

  // A key store file per process, removed after the first login.
  std::string keyStore = "/tmp/qav-record-seeds-" + std::to_string(::getpid()) + ".ks";
  auto login = [&](const std::u16string& password) {
    SmartPtr<AuthContext> context = new AuthContext(u"bob", u"QAV", password);
    context->SetKeyStorePath(keyStore);
    context->SetServerContext(dirtest::OrderedContext({dirtest::Loopback(server.Port())}));
    context->SetRequestTimeouts(20000, 20000, 20000);
    SmartPtr<Recording<GetCertOp>> op = new Recording<GetCertOp>(context);
    dirtest::RunRequest(op, dirtest::Mode::kBlocking, 60000);
    return op->replies;
  };
  std::vector<std::string> replies = login(u"pwd");
  std::remove(keyStore.c_str());
  // A successful login yields exactly three replies: the key block, the challenge and the login
  // result.
  if (replies.size() != 3) Fail("login: expected replies 2, 4 and 6");
  // The session key of the latest login, as the emulated server recorded it, opens the sealed
  // parts below.
  std::string sessionKey = server.Logins().back().sessionKey;
  const std::string& keyBlockReply = replies[0];
  const std::string& challenge = replies[1];
  const std::string& loginReply = replies[2];

  Save("fuzz_login_reply", "reply2-key-block", Byte(0) + keyBlockReply);
  Save("fuzz_login_reply", "reply4-challenge", Byte(1) + challenge);
  Save("fuzz_login_reply", "reply6-login", Byte(1) + loginReply);
  std::vector<std::string> refused = login(u"wrong");
  // Saved only if the refused login got any reply.
  if (!refused.empty()) Save("fuzz_login_reply", "reply6-refused", Byte(1) + refused.back());

  // Reply 4: header, buf2 sealed challenge.
  Bytes challengeBytes = peers::ToBytes(challenge);
  peers::WireReader in4(challengeBytes);
  // Skips the five header bytes before the sealed challenge.
  for (int i = 0; i < 5; ++i) in4.U8();
  std::string challengePlain = Unseal(sessionKey, peers::FromBytes(in4.Buf2()));
  Save("fuzz_login_reply", "reply4-challenge-plain", Byte(2) + challengePlain);

  // Reply 6: header, status, text, items in the clear; the rest sealed.
  Bytes loginBytes = peers::ToBytes(loginReply);
  // Walks the clear part of reply 6: header, status, one byte, the text, then the item count and
  // items.
  peers::WireReader in6(loginBytes);
  for (int i = 0; i < 5; ++i) in6.U8();
  in6.S16();
  in6.U8();
  in6.Buf2();
  uint8_t items = in6.U8();
  for (uint8_t i = 0; i < items; ++i) {
    uint8_t type = in6.U8();
    std::string blob = peers::FromBytes(in6.Buf2());
    // Items 1 and 6 are the certificates, item 3 a key block.
    int selector = type == 1 ? 0 : type == 6 ? 1 : 2;
    Save("fuzz_auth_blobs", "login-item" + std::to_string(type), Byte(selector) + blob);
  }
  // The clear bytes after the header, up to where the sealed part starts.
  std::string clear = loginReply.substr(5, in6.Position() - 5);
  std::string secret = Unseal(sessionKey, loginReply.substr(in6.Position()));
  // The harness seals with its own session key, which the echo must carry.
  std::string fuzzSecret = Replace(secret, "\x01\x02" + sessionKey, "\x01\x02" + kLoginFuzzKey);
  // Form 3: two-byte length of the clear part, the clear part, then the secret; a 40-byte clear
  // part starts the seed with 03 28 00.
  Save("fuzz_login_reply", "reply6-login-plain", Byte(3) + U16(static_cast<uint32_t>(clear.size())) + clear + fuzzSecret);

  Bytes secretBytes = peers::ToBytes(secret);
  peers::WireReader inSecret(secretBytes);
  // Of the sealed parts, type 2 is saved for the DER reader as the user's private key.
  uint8_t parts = inSecret.U8();
  for (uint8_t i = 0; i < parts; ++i) {
    uint8_t type = inSecret.U8();
    std::string part = peers::FromBytes(inSecret.Buf2());
    if (type == 2) Save("fuzz_der_reader", "user-private-key", part);
  }

  Bytes blockBytes = peers::ToBytes(keyBlockReply);
  peers::WireReader in2(blockBytes);
  for (int i = 0; i < 5; ++i) in2.U8();
  in2.S16();
  // The key block is the Buf2 after the header and status.
  Save("fuzz_auth_blobs", "reply2-key-block", Byte(2) + peers::FromBytes(in2.Buf2()));

  Save("fuzz_der_reader", "block-public-key", qavtest::DerPublicKey(keys.block));
  Save("fuzz_der_reader", "service-public-key", qavtest::DerPublicKey(qavtest::ServiceKey()));

  // The challenge plaintext sealed under kBlowfishFuzzKey, so the Blowfish target gets a
  // well-formed cipher text.
  Save("fuzz_blowfish_decrypt", "challenge", [&] {
    Blowfish cipher;
    cipher.SetKey(kBlowfishFuzzKey);
    return Str(cipher.Encrypt(challengePlain.data(), static_cast<int>(challengePlain.size())));
  }());
}

// ---- peer authentication 51 and 53 (fuzz_peer_auth_message), their
// ElGamal parts (fuzz_elgamal_decrypt) and session frames
// (fuzz_auth_session_decrypt, fuzz_blowfish_decrypt) ----

// The sealed part of 51 (after service and type) or 53 (after the status).
std::string SealedPart(const std::string& message, bool complete) {
  Bytes bytes = peers::ToBytes(message);
  peers::WireReader in(bytes);
  // Two U32 fields, then for message 53 the status, then the sealed Buf2.
  in.U32();
  in.U32();
  if (complete) in.S16();
  return peers::FromBytes(in.Buf2());
}

// One peer identity of long life is reused; each auth type from 1 to 3 gets a new service server
// that pushes one message. A raw FramedClient carries PeerAuthClient's messages.
void RecordPeerAuth() {
  const peers::AuthKeySet& keys = fuzzkeys::Keys();
  peers::AuthIssuer issuer(keys, 3);
  SmartPtr<AuthPeerData> peerData = logintest::MakePeerData(issuer, static_cast<int32_t>(kLongLife));
  std::set<std::string> blowfishSeeds;
  for (int authType = 1; authType <= 3; ++authType) {
    peers::AuthServiceServer server(4, keys);
    peers::ServiceScript script;
    script.pushCount = 1;
    server.SetScript(script);
    FramedClient connection(server.Port());
    PeerAuthClient client;
    client.SetPreferAuth2(false);
    SmartPtr<ByteBuffer> hello = client.Start(peerData, authType, 4);
    connection.Send(Str(hello));
    std::string challenge1 = connection.ReadFrame();
    SmartPtr<ByteBuffer> out;
    // The client must accept 51 and produce a message to send back.
    if (client.HandleMessage(challenge1.data(), static_cast<uint32_t>(challenge1.size()), out) != QS_Success || !out) {
      Fail("peer auth: message 51 refused");
    }
    connection.Send(Str(out));
    std::string complete = connection.ReadFrame();
    if (client.HandleMessage(complete.data(), static_cast<uint32_t>(complete.size()), out) != QS_Success) {
      Fail("peer auth: message 53 refused");
    }
    std::string type = std::to_string(authType);
    // Form bits: 0x10 marks 53, 0x20 and 0x30 the plain parts of 51 and 53; auth type 3 gives 02,
    // 12, 22 and 32.
    const int form = authType - 1;
    Save("fuzz_peer_auth_message", "msg51-type" + type, Byte(form) + challenge1);
    Save("fuzz_peer_auth_message", "msg53-type" + type, Byte(form | 0x10) + complete);
    for (bool isComplete : {false, true}) {
      std::string sealed = SealedPart(isComplete ? complete : challenge1, isComplete);
      std::string name = std::string(isComplete ? "msg53" : "msg51") + "-type" + type;
      Save("fuzz_elgamal_decrypt", name, sealed);
      // Opened with the peer's private key for the plaintext seeds.
      SmartPtr<ByteBuffer> plain = peerData->PrivateKey().Decrypt(sealed.data(), static_cast<int>(sealed.size()));
      if (!plain) Fail("peer auth: cannot open a sealed part");
      Save("fuzz_peer_auth_message", name + "-plain", Byte(form | (isComplete ? 0x30 : 0x20)) + Str(plain));
    }

    // The pushed message, then the echo of one of ours.
    SmartPtr<AuthSession> session = client.Session();
    // The length field counts the 4-byte header: 1 + 2 + 2 + 13 = 18 body bytes give 22.
    std::string message = Byte(5) + U16(77) + U16(2) + "hello, server";
    std::string framed = U16(static_cast<uint32_t>(message.size() + 4)) + U16(0) + message;
    SmartPtr<ByteBuffer> wire =
        new ByteBuffer(reinterpret_cast<const uint8_t*>(framed.data()), static_cast<uint32_t>(framed.size()));
    // Without a session the frame goes out and comes back unsealed, and no frame is opened.
    if (session && session->Encrypt(wire) != QS_Success) Fail("session: cannot seal");
    // The server's pushed message is read before ours is sent; the echo follows.
    std::string pushed = connection.ReadFrame();
    connection.Send(Str(wire));
    std::string echo = connection.ReadFrame();
    int index = 0;
    for (const std::string& frame : {pushed, echo}) {
      std::string name = "type" + type + "-" + (index++ == 0 ? "push" : "echo");
      Save("fuzz_auth_session_decrypt", name, Byte(authType) + frame);
      SmartPtr<ByteBuffer> opened = new ByteBuffer(reinterpret_cast<const uint8_t*>(frame.data()),
                                                   static_cast<uint32_t>(frame.size()));
      if (session && session->Decrypt(opened) != QS_Success) Fail("session: cannot open");
      std::string plain = Str(opened);
      // The set drops plaintexts repeated across auth types.
      blowfishSeeds.insert(plain);
      // Sealed again by the harness: form 12 (index 0), and form 6 (index 3)
      // for a body with header form 5; bit 6 for a stale sequence number.
      Save("fuzz_auth_session_decrypt", name + "-plain", Byte(authType | 4) + plain);
      Save("fuzz_auth_session_decrypt", name + "-plain-stale", Byte(authType | 4 | 0x40) + plain);
      if (!plain.empty() && plain[0] == 5) {
        // Auth type 2 gives 2 | 4 | 0x18, byte 1E.
        Save("fuzz_auth_session_decrypt", name + "-plain-form6", Byte(authType | 4 | (3 << 3)) + plain);
      }
    }
  }
  Blowfish cipher;
  cipher.SetKey(kBlowfishFuzzKey);
  int index = 0;
  // The set iterates in sorted order, so equal plaintexts give the same names on every run.
  for (const std::string& plain : blowfishSeeds) {
    Save("fuzz_blowfish_decrypt", "session-" + std::to_string(index++),
         Str(cipher.Encrypt(plain.data(), static_cast<int>(plain.size()))));
  }
}

// ---- HTTP status lines, headers and dates from nginx (fuzz_http_parsers),
// and its chunked bodies (fuzz_http_chunked) ----

std::string HttpHead(uint16_t port, const std::string& request) {
  // Keeps the header lines with the CRLF of the last one, dropping the blank line and the body; a
  // reply without a blank line is kept whole.
  FramedClient connection(port);
  connection.Send(request);
  std::string reply = connection.ReadAll();
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? reply : reply.substr(0, end + 2);
}

void RecordHttp() {
  httppeer::NginxServer nginx;
  if (!nginx.Ok()) Fail("nginx: " + nginx.Error());
  // A fixed modification time keeps the Last-Modified lines the same on every run.
  nginx.WriteFile("motd.txt", "Welcome to the lobby.\n", 1700000000);
  nginx.WriteFile("news/index.html", "<p>news</p>\n", 1700000000);
  // Server-side includes leave the length open: nginx sends these chunked.
  const std::string include = "<!--# echo var=\"none\" default=\" world\" -->";
  nginx.WriteFile("ssi/hello.txt", "hello" + include, 1700000000);
  nginx.WriteFile("ssi/motd.txt", "1Welcome to the lobby.\r\n" + include + "\r\n", 1700000000);
  std::string large;
  for (int i = 0; i < 300; ++i) large += "line " + std::to_string(i) + "\r\n";
  nginx.WriteFile("ssi/large.txt", large + include + large, 1700000000);
  std::string host = "Host: " + nginx.Host() + "\r\n";
  // A plain fetch, a range, a conditional fetch, a missing file, a directory without its slash,
  // HTTP/1.0 without Host, and an SSI page sent chunked.
  const std::string requests[] = {
      "GET /motd.txt HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
      "GET /motd.txt HTTP/1.1\r\n" + host + "Range: bytes=5-\r\nConnection: close\r\n\r\n",
      "GET /motd.txt HTTP/1.1\r\n" + host + "If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\nConnection: close\r\n\r\n",
      "GET /missing.txt HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
      "GET /news HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
      "GET /motd.txt HTTP/1.0\r\n\r\n",
      "GET /ssi/hello.txt HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
  };
  // A set, so repeated lines are kept once and the seeds are numbered in sorted order.
  std::set<std::string> lines;
  for (const std::string& request : requests) {
    std::istringstream head(HttpHead(nginx.Port(), request));
    std::string line;
    while (std::getline(head, line)) {
      // getline leaves the CR on each line, so a lone CR is the blank end of the head.
      if (line.empty() || line == "\r") continue;
      // Lines whose values change from run to run are kept once per kind.
      std::string name = line.substr(0, line.find(':'));
      if (name == "Date" || name == "Server" || name == "ETag") {
        bool seen = false;
        // rfind at position 0 tests for the name as a prefix.
        for (const std::string& kept : lines) seen = seen || kept.rfind(name + ":", 0) == 0;
        if (seen) continue;
      }
      lines.insert(line);
      size_t colon = line.find(": ");
      // The date values are also saved alone, without their header name.
      if ((name == "Date" || name == "Last-Modified") && colon != std::string::npos) {
        lines.insert(line.substr(colon + 2));
      }
    }
  }
  int index = 0;
  for (const std::string& line : lines) Save("fuzz_http_parsers", "nginx-" + std::to_string(index++), line);

  // The chunked bodies, behind the fuzz target's byte that chooses where
  // it splits them.
  for (const std::string name : {"hello", "motd", "large"}) {
    FramedClient connection(nginx.Port());
    connection.Send("GET /ssi/" + name + ".txt HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    const std::string reply = connection.ReadAll();
    const size_t end = reply.find("\r\n\r\n");
    // find returns npos, which is greater than end, when the header is missing, so the check also
    // fails when chunked appears only in the body.
    if (end == std::string::npos || reply.find("Transfer-Encoding: chunked") > end) Fail("nginx: " + name + " not chunked");
    // Byte 07 before the body, for the target's split choice.
    Save("fuzz_http_chunked", "nginx-" + name, std::string(1, '\x07') + reply.substr(end + 4));
  }

  // The emulated web server's small chunks.
  httppeer::HttpServer server;
  httppeer::HttpReply small = httppeer::Reply(200, "1Welcome to the lobby.\r\nServers are up.\r\n");
  // Five-byte chunks from the emulated server, behind byte 21.
  small.chunkSize = 5;
  server.On("/motd.txt", small);
  FramedClient connection(server.Port());
  connection.Send("GET /motd.txt HTTP/1.1\r\nHost: " + server.Host() + "\r\nConnection: close\r\n\r\n");
  const std::string reply = connection.ReadAll();
  const size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) Fail("http peer: no reply");
  Save("fuzz_http_chunked", "peer-small-chunks", std::string(1, '\x21') + reply.substr(end + 4));
}

// ---- the registry store file (fuzz_registry_text) ----

void RecordRegistry() {
  using namespace platform;
  // A per-process store file; setting the environment variable, with overwrite, points the
  // platform registry at it.
  std::string path = "/tmp/qav-record-seeds-" + std::to_string(::getpid()) + ".reg";
  std::remove(path.c_str());
  ::setenv("QAV_REGISTRY", path.c_str(), 1);
  // Creates the key under HKEY_LOCAL_MACHINE and sets one value; a key that cannot be created
  // fails the run.
  auto set = [](const char* key, const char* name, DWORD type, const std::string& data) {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &handle, nullptr) != ERROR_SUCCESS) {
      Fail(std::string("registry: cannot create ") + key);
    }
    RegSetValueExA(handle, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(handle);
  };
  // Flushes the registry first, then reads the store file whole.
  auto read = [&] {
    RegistryFlush();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  set("Software\\Velmora\\Duskhollow", "installed_to", REG_SZ, std::string("/opt/duskhollow/\0", 17));
  // Seed of one key with one string value, its terminating NUL included in the data.
  Save("fuzz_registry_text", "store-one-key", read());
  set("SOFTWARE\\QAV\\Bannerkit", "AdRotation", REG_DWORD, std::string("\x2d\x00\x00\x00", 4));
  set("SOFTWARE\\QAV\\Bannerkit", "Servers", REG_MULTI_SZ, std::string("ads.example\0backup \"quoted\"\0\0", 30));
  set("SOFTWARE\\QAV\\Bannerkit\\Cache", "ad1", REG_BINARY, std::string("\x00\x01\xfe\xff", 4));
  set("SOFTWARE\\QAV\\Bannerkit\\Cache", "path\\with=signs", REG_EXPAND_SZ, std::string("%TMP%\\ads\0", 10));
  set("Software\\Velmora\\Duskhollow Preview", "", REG_SZ, std::string("default\0", 8));
  // A DWORD, a multi-string ending in two NULs, binary data, an expandable string under a name
  // with a backslash and an equals sign, and a default value with an empty name.
  Save("fuzz_registry_text", "store-all-types", read());
  // The ad cache's index as the cache writes it, before and after an
  // entry is forgotten.
  auto dword = [](uint32_t value) {
    // Four bytes, least significant first.
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 24)};
  };
  // A fresh store, so the index seed holds only the cache keys.
  std::remove(path.c_str());
  for (const char* name : {"banner_0193.gif", "skyscraper_7.png"}) {
    std::string key = std::string("SOFTWARE\\QAV\\Bannerkit\\Cache\\") + name;
    std::string place = std::string("/var/cache/bannerkit/") + name;
    set(key.c_str(), "Name", REG_SZ, std::string(place.c_str(), place.size() + 1));
    set(key.c_str(), "DownLoad", REG_DWORD, dword(1765767000));
    set(key.c_str(), "Request", REG_DWORD, dword(1765770000));
  }
  Save("fuzz_registry_text", "store-ad-cache-index", read());
  // Deleting one entry key must succeed before the after-delete seed is saved.
  if (RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QAV\\Bannerkit\\Cache\\banner_0193.gif") != ERROR_SUCCESS) {
    Fail("registry: cannot delete a cache entry");
  }
  Save("fuzz_registry_text", "store-after-delete", read());
  // Removes the store and its lock and journal files.
  std::remove(path.c_str());
  std::remove((path + ".lock").c_str());
  std::remove((path + ".journal").c_str());
}

// ---- the chat ignore list file (fuzz_ignore_file) ----

void RecordIgnoreList() {
  // Each seed is FormatIgnoreFile's output for one set of names.
  auto save = [](const std::string& name, const IgnoreSet& names) {
    Save("fuzz_ignore_file", name, FormatIgnoreFile(names));
  };
  save("one-name", IgnoreSet{u"Spammer"});
  // Names differing only in ASCII case are one entry; any 16-bit text is kept.
  save("case-and-accents",
       IgnoreSet{u"Dark Knight", u"dark knight", u"zo\u00eb", u"\u30d7\u30ec\u30a4\u30e4\u30fc", u"x"});
  IgnoreSet many;
  // Sixty names, Player0 to Player59.
  for (int i = 0; i < 60; ++i) {
    std::string number = std::to_string(i);
    many.insert(u"Player" + std::u16string(number.begin(), number.end()));
  }
  save("many-names", many);
}

}  // namespace

// Exactly one argument or exit code 2. The KitCore lives through every recorder, and the verifier
// key is installed before the logins. Any failure stops the recording with exit code 1, and seeds
// already saved stay on disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: record_fuzz_seeds OUT_DIR\n";
    return 2;
  }
  g_out = argv[1];
  try {
    KitCore core(true, true, false);
    fuzzkeys::UseVerifierKey();
    RecordDirectory();
    RecordLogin();
    RecordPeerAuth();
    RecordHttp();
    RecordRegistry();
    RecordIgnoreList();
  } catch (const std::exception& e) {
    std::cerr << "record_fuzz_seeds: " << e.what() << "\n";
    return 1;
  }
  std::cout << g_written << " seeds written under " << g_out << "\n";
  return 0;
}
