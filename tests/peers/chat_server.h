// An emulated chat (routing) server on loopback. Clients authenticate as to
// any authenticated server of the service (AuthServiceServer); from then on
// every sealed message is a routing request, answered in the order received:
// registration, the room list, creating, joining and leaving rooms, chat,
// client flags, moderator, ban and mute. Simulated players that the test
// drives share the rooms with the real clients. A fault script makes the
// answer to a chosen request misbehave, or a session's whole stream late
// from that request on; injections reach the clients at any time.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/auth_service_server.h"
#include "tests/peers/chat_wire.h"

namespace peers {

enum class ChatFault {
  kTruncate,         // the first reply loses its last `cut` bytes (never its header)
  kUnknownCodeFirst, // a message of code `unknownCode` goes before the replies
  kOtherGroupFirst,  // a join reply for another group goes before the replies
  kPendingFirst,     // a join reply with -2541 goes before the replies; `hold` keeps them until ReleaseHeld
  kPlainFirst,       // a copy of the first reply with status `status`, unencrypted, goes first
  kStatus,           // the request fails with `status`; `sendRest` still sends the replies that follow
  kClose,            // the server closes the connection instead of answering
  kSilence,          // the request is recorded and never answered
  kHold,             // the replies are kept until ReleaseHeld
  kRepeatFirst,      // the first reply, with `status` unless that is 0, goes out now and every
                     // `intervalMs` until ReleaseHeld, which sends the replies kept till then
  kHoldRest,         // the first reply goes out now; the rest is kept until ReleaseHeld
  kLaterStatus,      // the replies after the first carry `status`; `hold` keeps them all until ReleaseHeld
  kHoldStream,       // the replies, and every message to that session after them (pushes too), are
                     // kept in order until ReleaseHeld: a server that answers in order, only late
  kDelay,            // likewise, but the replies go `delayMs` after the request came, the rest behind them
  kDropRest,         // the first reply goes out, the rest never (a join's member list)
};

// Applies once, to the next request of `code` (0: of any code) that awaits a reply.
struct ChatFaultStep {
  ChatFault fault = ChatFault::kTruncate;
  uint8_t code = 0;
  int16_t status = -1;
  size_t cut = 1;
  uint8_t unknownCode = 250;
  bool hold = false;
  bool sendRest = false;
  int intervalMs = 0;
  int delayMs = 0;
};

struct ChatClientInfo {
  uint16_t id = 0;
  std::u16string name;
  uint32_t flags = 0;
  bool simulated = false;
};

struct ChatGroupInfo {
  int16_t id = 0;
  std::u16string name;
  std::u16string password;
  int16_t captain = -1;
  int16_t maxPlayers = 0;
  uint32_t flags = 0;
  uint32_t second = 0;
  int16_t observers = 0;
  std::map<uint16_t, uint8_t> members;  // client id to member flags
  std::set<uint16_t> banned;            // refused with -2507
};

// A chat line as a player heard it or a client sent it.
struct ChatLine {
  uint16_t sender = 0;
  int16_t chatFlags = 0;
  std::u16string text;
  std::vector<int16_t> recipients;
};

// A ban or mute a real client asked for, as its target player got it.
struct ChatNotice {
  uint8_t code = 0;  // kBanClient or kMuteClient
  uint16_t from = 0;
  int16_t group = 0;
  bool on = false;
  uint32_t seconds = 0;
  std::u16string reason;
};

// A message a session sent, opened; code is 0 when it is no routing message.
struct ChatReceived {
  uint32_t session = 0;
  uint8_t code = 0;
  Bytes message;
  bool malformed = false;
  // The status the server decided on receipt (0: granted), however late its
  // replies go or whatever a fault does to them; none when it answers nothing.
  std::optional<int16_t> status;
  // When its first reply went to the socket, at once or late; none while
  // it waits, or when it is held or answered otherwise.
  std::optional<std::chrono::steady_clock::time_point> replied;
};

class ChatServer : private SessionHandler {
 public:
  static constexpr int16_t kRoomFlag = 2048;

  explicit ChatServer(const AuthKeySet& keys = TestAuthKeys());
  ~ChatServer() override;
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  uint16_t Port() const { return auth_.Port(); }
  std::string Address() const { return auth_.Address(); }
  // Closes every connection and stops the chatter.
  void Stop();
  std::vector<HelloRecord> Hellos() { return auth_.Hellos(); }
  // Name given to a client whose certificate names nobody.
  void SetDefaultName(const std::u16string& name);
  // Whether a room's chat goes back to its sender too (the default).
  void SetEcho(bool echo);

  // Rooms. Each new one is announced to the registered clients.
  int16_t AddGroup(const std::u16string& name, int16_t maxPlayers = 0, uint32_t flags = kRoomFlag,
                   const std::u16string& password = {});
  void RemoveGroup(int16_t group);
  std::vector<ChatGroupInfo> Groups();
  std::vector<uint16_t> Members(int16_t group);

  // Simulated players; every change reaches the registered clients.
  uint16_t AddPlayer(const std::u16string& name, uint32_t flags = 0);
  void RemovePlayer(uint16_t player);
  bool PlayerJoin(uint16_t player, int16_t group, uint8_t memberFlags = 0);
  bool PlayerLeave(uint16_t player, int16_t group);
  // Takes a client, real or not, out of the room and refuses its joins of it from then on.
  bool Kick(uint16_t client, int16_t group);
  bool PlayerSay(uint16_t player, int16_t group, const std::u16string& text);
  bool PlayerEmote(uint16_t player, int16_t group, const std::u16string& text);
  bool PlayerWhisper(uint16_t player, uint16_t client, const std::u16string& text);
  bool PlayerSetFlags(uint16_t player, uint32_t flags);
  // A moderator player bans or mutes a real client: it gets the notice.
  bool PlayerBans(uint16_t client, int16_t group, bool on, uint32_t seconds, const std::u16string& reason);
  bool PlayerMutes(uint16_t client, int16_t group, bool on, uint32_t seconds, const std::u16string& reason);
  std::vector<ChatLine> Heard(uint16_t player);
  std::vector<ChatNotice> Notices(uint16_t player);

  // Every client the server knows, players included.
  std::vector<ChatClientInfo> Clients();
  // The id of a registered real client or player of that name, 0 if none.
  uint16_t ClientId(const std::u16string& name);

  // Faults, taken in order, each by the first request it applies to.
  void AddFault(const ChatFaultStep& step);
  // Ends the repeats and sends what a held answer kept back, and every
  // message a late stream (kHoldStream, kDelay) still keeps.
  void ReleaseHeld();
  // Replies sent again by kRepeatFirst so far.
  size_t RepeatsSent();
  // How the authentication misbehaves (AuthServiceServer::SetScript).
  void SetServiceScript(const ServiceScript& script);

  // Injections to every registered client.
  void PushToAll(const Bytes& message);
  void PushUnsealed(const Bytes& message);
  bool PushTo(uint16_t client, const Bytes& message);
  // Ends every connection from the server's side.
  void CloseSessions();
  size_t OpenSessions();

  std::vector<ChatReceived> Received();
  size_t ReceivedCount(uint8_t code);
  // The nth (from 1) message of that code, as it stands now; an empty
  // record when there is no such message.
  ChatReceived NthReceived(uint8_t code, size_t nth);
  void ClearReceived();

  // Waits up to timeoutMs for the condition, checked whenever the server's state changes.
  bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 60000);
  bool WaitForReceived(uint8_t code, size_t count, int timeoutMs = 60000);
  bool WaitForRegistered(size_t count, int timeoutMs = 60000);
  bool WaitForMember(int16_t group, uint16_t client, bool present, int timeoutMs = 60000);
  bool WaitForOpenSessions(size_t count, int timeoutMs = 60000);

  // Players that are members of the room say one of a few lines in turn,
  // one every intervalMs, until Stop.
  void StartChatter(int16_t group, int intervalMs);

 private:
  using Clock = std::chrono::steady_clock;
  // A late stream's message: it goes once due and once all before it went.
  struct Kept {
    Clock::time_point due;  // max: at ReleaseHeld
    Bytes message;
    bool sealed = true;
    // The request whose first reply this is (Replied), or none.
    std::optional<uint64_t> note;
  };
  struct Session {
    std::shared_ptr<SessionChannel> channel;
    bool registered = false;
    uint16_t client = 0;
    uint32_t ownFlags = 0;
    std::vector<Bytes> held;
    // kRepeatFirst: the reply sent again, and when next.
    Bytes repeat;
    int repeatMs = 0;
    std::chrono::steady_clock::time_point nextRepeat;
    std::deque<Kept> stream;
  };
  struct Client {
    ChatClientInfo info;
    uint32_t session = 0;
  };
  class Answer;

  void SessionOpened(const std::shared_ptr<SessionChannel>& channel) override;
  bool SessionMessage(SessionChannel& channel, const Bytes& plain) override;
  void SessionClosed(SessionChannel& channel) override;

  void Dispatch(Session& session, uint8_t code, WireReader& in, Answer& answer);
  void Register(Session& session, WireReader& in, Answer& answer);
  void GroupList(WireReader& in, Answer& answer);
  void CreateGroup(Session& session, WireReader& in, Answer& answer);
  void JoinGroup(Session& session, WireReader& in, Answer& answer);
  void LeaveGroup(Session& session, WireReader& in, Answer& answer);
  void SendChat(Session& session, WireReader& in, Answer& answer);
  void SetClientFlags(Session& session, WireReader& in, Answer& answer);
  void BecomeModerator(Session& session, WireReader& in, Answer& answer);
  void BanOrMute(Session& session, uint8_t code, WireReader& in, Answer& answer);

  Bytes ClientList() const;
  Bytes MemberList(const ChatGroupInfo& group) const;
  Bytes GroupEntry(const ChatGroupInfo& group, int16_t mask) const;
  uint16_t NewClientId();
  void AddMember(ChatGroupInfo& group, uint16_t client, uint8_t memberFlags);
  void RemoveMember(ChatGroupInfo& group, uint16_t client);
  void Deliver(uint16_t sender, int16_t chatFlags, const std::u16string& text, const std::vector<int16_t>& recipients);
  // Every message to a session goes through here: at once, or behind what
  // its late stream keeps.
  // note: the request whose first reply this is (Replied).
  bool Send(Session& session, const Bytes& message, Clock::time_point due = {}, bool sealed = true,
            std::optional<uint64_t> note = std::nullopt);
  // Notes when the first reply to request note (its place in received_
  // counted from the first ever) went, unless ClearReceived dropped it.
  void Replied(uint64_t note, Clock::time_point now);
  bool SendDue(Session& session, Clock::time_point now);
  void Broadcast(const Bytes& message, uint16_t except = 0);
  bool SendToClient(uint16_t client, const Bytes& message);
  Client* FindClient(uint16_t id);
  Session* SessionOf(uint16_t client);
  void Changed();
  void Chatter(int16_t group, int intervalMs);
  void StartTimer();
  void Timer();

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::u16string defaultName_ = u"player";
  bool echo_ = true;
  std::map<uint32_t, Session> sessions_;
  std::map<uint16_t, Client> clients_;
  std::map<int16_t, ChatGroupInfo> groups_;
  std::map<uint16_t, std::vector<ChatLine>> heard_;
  std::map<uint16_t, std::vector<ChatNotice>> notices_;
  std::deque<ChatFaultStep> faults_;
  std::vector<ChatReceived> received_;
  // How many records ClearReceived has dropped, so that a reply going
  // after it never marks a newer record.
  uint64_t receivedBase_ = 0;
  uint16_t nextClient_ = 100;
  int16_t nextGroup_ = 1;
  std::thread chatter_;
  std::thread timer_;
  size_t repeatsSent_ = 0;
  AuthServiceServer auth_;
};

}  // namespace peers
