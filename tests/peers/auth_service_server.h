// An emulated authenticated server (service 203, 2- or 4-byte framing) on
// loopback: runs the server's side of the peer authentication (50 -> 51,
// 52 -> 53) with its own certificate and private key, then opens every
// message of the session (modes 1 and 2, or plain for mode 3) and echoes it
// sealed back, or hands it to a session handler that speaks the server's own
// protocol. Mode-1 sessions outlive their connection, so a client may come
// back with a cached one. A script makes it misbehave.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/crypto_support/ref_session.h"
#include "tests/peers/auth_keys.h"
#include "tests/peers/framed_server.h"

namespace peers {

enum class ServiceFault {
  kNone,
  kEarlyComplete,       // answer 50 with a 53 of status 0
  kWrongA,              // 53 proves a secret A of 7 bytes
  kShortSecret,         // 51's plaintext is a single byte
  kShortB,              // B of 4 bytes
  kLongB,               // B of 57 bytes
  kRogueCertificate,    // the server's certificate is signed by the rogue key
  kExpiredCertificate,  // the server's certificate expired 10 s ago
  kSilence,             // never answer
};

struct ServiceScript {
  ServiceFault fault = ServiceFault::kNone;
  // The first this many hellos get a 53 with rejectStatus.
  int rejections = 0;
  int16_t rejectStatus = -19;
  // Messages pushed right after a handshake; -1 until the client goes.
  int pushCount = 0;
};

struct HelloRecord {
  uint8_t modeByte = 0, encryptByte = 0;
  uint16_t flags = 0;
  std::string certificate;
  bool auth2 = false;
  // The user name of a newer certificate.
  std::u16string name;
};

// One authenticated session as a session handler sees it. Sends from any
// thread, each message sealed in the order sent; once the connection has
// ended nothing more is sent.
class SessionChannel {
 public:
  SessionChannel(FramedConnection& connection, std::shared_ptr<qavtest::RefSession> session, HelloRecord hello,
                 int mode, uint32_t id);

  uint32_t Id() const { return id_; }
  int Mode() const { return mode_; }
  const HelloRecord& Hello() const { return hello_; }
  // body: the plain message without length prefix.
  bool Send(const Bytes& body);
  // Framed but never encrypted, whatever the session.
  bool SendUnsealed(const Bytes& body);
  // Ends the connection from the server's side.
  void Close();
  bool Ended();

 private:
  friend class AuthServiceServer;
  void MarkEnded();

  std::mutex mutex_;
  FramedConnection* connection_;
  std::shared_ptr<qavtest::RefSession> session_;
  const HelloRecord hello_;
  const int mode_;
  const uint32_t id_;
  bool ended_ = false;
};

// Takes over every authenticated session of an AuthServiceServer. Called on
// the session's connection thread, with no lock of the server held.
class SessionHandler {
 public:
  virtual ~SessionHandler() = default;
  virtual void SessionOpened(const std::shared_ptr<SessionChannel>& channel) = 0;
  // A message of the session, opened. Return false to end the connection.
  virtual bool SessionMessage(SessionChannel& channel, const Bytes& plain) = 0;
  // The connection has ended; the channel sends nothing any more.
  virtual void SessionClosed(SessionChannel& channel) = 0;
};

class AuthServiceServer {
 public:
  static constexpr uint32_t kService = 203;
  static constexpr uint16_t kPushService = 77;

  // With a handler, session messages go to it instead of being echoed.
  explicit AuthServiceServer(int lengthFieldSize = 4, const AuthKeySet& keys = TestAuthKeys(),
                             SessionHandler* handler = nullptr);
  ~AuthServiceServer();

  uint16_t Port() const { return server_.Port(); }
  std::string Address() const { return server_.Address(); }
  int Connections() const { return server_.Accepted(); }
  void Stop() { server_.Stop(); }

  void SetScript(const ServiceScript& script);
  std::vector<HelloRecord> Hellos();
  int Handshakes();
  // Session messages as the server opened them (keep-alives included).
  std::vector<Bytes> PlainMessages();
  bool WaitForPlainMessages(size_t count, int timeoutMs);
  // Until count connections have ended on the server's side: everything
  // their clients sent before closing has been read.
  bool WaitForEndedConnections(int count, int timeoutMs);
  int Pushed();
  // Mode-1 sessions are forgotten: a client that comes back with one is
  // told its session is unknown.
  void ForgetSessions();

 private:
  struct Connection {
    int stage = 0;  // 0 hello expected, 1 challenge 2 expected, 2 session
    int mode = 0;
    bool auth2 = false;
    qavtest::RefKey clientKey;
    std::string secretB;
    std::shared_ptr<qavtest::RefSession> session;
    HelloRecord hello;
    std::shared_ptr<SessionChannel> channel;
    std::optional<Bytes> forHandler;
  };

  // The state of the connection that the calling thread serves.
  static Connection& ThreadState();
  bool Handle(FramedConnection& connection, const Bytes& body);
  bool HandleHello(Connection& state, FramedConnection& connection, WireReader& in);
  bool HandleChallenge2(Connection& state, FramedConnection& connection, WireReader& in);
  bool HandleSession(Connection& state, FramedConnection& connection, const Bytes& body);
  bool Push(Connection& state, FramedConnection& connection);
  std::string ServerCertificate(bool auth2);
  std::string Wire(const Bytes& body) const;
  bool HandOver(Connection& state, FramedConnection& connection);
  void Closed();

  const int lengthFieldSize_;
  SessionHandler* const handler_;
  AuthIssuer issuer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  ServiceScript script_;
  std::vector<HelloRecord> hellos_;
  int handshakes_ = 0;
  int pushed_ = 0;
  int ended_ = 0;
  uint16_t nextSessionId_ = 0x120;
  uint32_t nextChannelId_ = 1;
  std::map<uint16_t, std::shared_ptr<qavtest::RefSession>> sessions_;
  std::vector<Bytes> plain_;
  FramedServer server_;
};

}  // namespace peers
