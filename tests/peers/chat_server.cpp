/*
 * An emulated chat server that runs on an AuthServiceServer with 2-byte framing and acts as its
 * session handler, so every authenticated session's messages arrive here already opened. Each
 * message is recorded in received_. A routed request that expects a reply may take the first
 * matching scripted fault step, and Dispatch then hands it to a request method that answers
 * through an Answer. Answer applies the fault and sends through Send, which either sends at once
 * or keeps the message in the session's stream for the Timer thread or ReleaseHeld. Test-side
 * methods add groups and simulated players, which have no session, so their chat and notices are
 * stored for reading back. All state is guarded by mutex_, and Changed wakes WaitUntil, Chatter
 * and Timer.
 */
#include "tests/peers/chat_server.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace peers {
namespace {

using namespace chat;

// Server statuses of the chat server's own answers.
constexpr int16_t kPending = -2541, kMustBeClient = -2531, kAlreadyRegistered = -2506, kGroupExists = -2517,
                  kBlankName = -2500, kNoSuchGroup = -2520, kBadPassword = -2524, kGroupFull = -2521,
                  kNotInGroup = -2510, kNoSuchClient = -2508, kMustBeModerator = -2532, kBanned = -2507;
// A bit in a client's flags: BecomeModerator sets or clears it, and BanOrMute requires it.
constexpr uint32_t kModeratorFlag = 1;

// Decides whether a request can take a fault step. Only these codes qualify, plus a chat message
// of at least five bytes whose byte 3 (the low byte of its flags, right after the 3-byte header)
// carries kWantsReply.
bool AwaitsReply(uint8_t code, const Bytes& message) {
  switch (code) {
    case kBanClient:
    case kBecomeModerator:
    case kCreateGroup:
    case kGetClientList:
    case kGetGroupList:
    case kGetMembersOfGroup:
    case kJoinGroup:
    case kLeaveGroup:
    case kMuteClient:
    case kRegisterClient:
    case kSetClientFlags:
      return true;
    case kSendChat:
      return message.size() >= 5 && (message[3] & kWantsReply) != 0;
    default:
      return false;
  }
}

// Every reply begins with its status behind the header.
Bytes WithStatus(Bytes reply, int16_t status) {
  // The status is stored little-endian in bytes 3 and 4, after the 3-byte header; -2541 (0xF613)
  // becomes 0x13 then 0xF6. A message shorter than five bytes is returned unchanged.
  if (reply.size() >= 5) {
    reply[3] = static_cast<uint8_t>(status & 0xFF);
    reply[4] = static_cast<uint8_t>((status >> 8) & 0xFF);
  }
  return reply;
}

// Prefixes an entry with its 16-bit byte count, so member and group list entries can be skipped
// whole.
Bytes WithLength(const WireWriter& entry) {
  WireWriter w;
  w.U16(static_cast<uint16_t>(entry.Data().size())).Raw(entry.Data());
  return w.Data();
}

// A function-local static, built once; Chatter cycles through it by its turn counter.
const std::vector<std::u16string>& ChatterLines() {
  static const std::vector<std::u16string> lines = {
      u"anyone up for a duel?", u"gg all", u"the spring ladder looks tough this year",
      u"brb", u"who's hosting tonight?", u"nice game earlier"};
  return lines;
}

}  // namespace

// The replies to one request, in order, with the fault that applies to them.
class ChatServer::Answer {
 public:
  // note: the request's record (ChatServer::Replied).
  Answer(ChatServer& server, Session& session, std::optional<ChatFaultStep> fault, uint64_t note)
      : server_(server), session_(session), fault_(std::move(fault)), note_(note) {
    // A held stream gets the largest time point, so Send keeps the message without starting the
    // timer, and only ReleaseHeld (which passes that same maximum to SendDue) lets it out. A delay
    // puts due_ in the future, so Send keeps the message and starts Timer.
    if (Is(ChatFault::kHoldStream)) due_ = Clock::time_point::max();
    if (Is(ChatFault::kDelay)) due_ = Clock::now() + std::chrono::milliseconds(fault_->delayMs);
  }

  // The status a scripted failure forces on the request, 0 when none.
  int16_t Forced() const { return Is(ChatFault::kStatus) ? fault_->status : 0; }
  // The first reply's status, as decided before any fault changes it.
  std::optional<int16_t> Decided() const { return decided_; }

  // The first reply records its status in decided_ before any fault touches it, and Before applies
  // the first-reply fault. Later replies may get the scripted status. While holding_ is set,
  // replies go to session.held; otherwise they go to Send with due_, sealed, carrying the note
  // only on the first reply so that its send time is recorded. After the first reply, kHoldRest
  // holds the rest, and a forced status without sendRest, or kDropRest, discards it.
  void Reply(Bytes message) {
    // Once dropping starts, every later reply of this answer is discarded without a trace.
    if (dropping_) return;
    bool first = first_;
    first_ = false;
    // Reads the little-endian status back from bytes 3 and 4.
    if (first && message.size() >= 5) decided_ = static_cast<int16_t>(message[3] | (message[4] << 8));
    if (first && fault_) Before(message);
    if (!first && Is(ChatFault::kLaterStatus)) message = WithStatus(std::move(message), fault_->status);
    if (holding_) {
      session_.held.push_back(std::move(message));
    } else {
      server_.Send(session_, message, due_, true, first ? std::optional<uint64_t>(note_) : std::nullopt);
    }
    // This is set only after the first reply has gone, so the first one is sent and only the
    // following replies are held.
    if (first && Is(ChatFault::kHoldRest)) holding_ = true;
    // A forced failure ends the answer unless the rest is asked for.
    if (first && ((Forced() != 0 && !fault_->sendRest) || Is(ChatFault::kDropRest))) dropping_ = true;
  }

 private:
  // Runs once, on the first reply, before it goes out. It may change that reply or send other
  // messages ahead of it. Because Reply checks holding_ only after this returns, a holding_ set
  // here also holds the first reply itself, as kHold, kPendingFirst with hold, kLaterStatus with
  // hold and kRepeatFirst do.
  void Before(Bytes& message) {
    switch (fault_->fault) {
      case ChatFault::kTruncate:
        // Cuts fault_->cut bytes off the end but keeps at least the 3-byte header: with 10 bytes
        // and cut 4, 6 remain; with cut 20, 3 remain.
        message.resize(std::max<size_t>(3, message.size() > fault_->cut ? message.size() - fault_->cut : 0));
        break;
      case ChatFault::kUnknownCodeFirst:
        server_.Send(session_, Message(fault_->unknownCode).U16(0xBEEF).Data());
        break;
      case ChatFault::kOtherGroupFirst: {
        // The group id sits in bytes 5 and 6, after the status. A join reply for that id plus 100
        // is sent first; a reply shorter than seven bytes gives group 0, so the extra reply names
        // group 100.
        int16_t group = message.size() >= 7 ? static_cast<int16_t>(message[5] | (message[6] << 8)) : 0;
        server_.Send(session_,
                     Message(kJoinGroupReply).S16(0).S16(static_cast<int16_t>(group + 100)).WStr2(u"elsewhere").Data());
        break;
      }
      case ChatFault::kPendingFirst:
        server_.Send(session_, WithStatus(message, kPending));
        holding_ = fault_->hold;
        break;
      case ChatFault::kPlainFirst:
        // The copy with the scripted status goes out framed but unencrypted, ahead of the sealed
        // real reply.
        server_.Send(session_, WithStatus(message, fault_->status), {}, false);
        break;
      case ChatFault::kHold:
        holding_ = true;
        break;
      case ChatFault::kLaterStatus:
        holding_ = fault_->hold;
        break;
      case ChatFault::kRepeatFirst: {
        // With status 0 the interim copy is the reply itself. Either way the copy is sent now,
        // stored as the session's repeat for Timer to resend, and the real reply is held until
        // ReleaseHeld.
        Bytes interim = fault_->status != 0 ? WithStatus(message, fault_->status) : message;
        server_.Send(session_, interim);
        session_.repeat = std::move(interim);
        // Clamped to at least 1 ms, so a zero or negative interval cannot make Timer resend
        // without pause. SessionMessage starts Timer once it sees the repeat set.
        session_.repeatMs = std::max(1, fault_->intervalMs);
        session_.nextRepeat = std::chrono::steady_clock::now() + std::chrono::milliseconds(session_.repeatMs);
        holding_ = true;
        break;
      }
      // These faults act elsewhere: in the constructor (due_), Forced, Reply itself, or
      // SessionMessage (kClose, kSilence).
      case ChatFault::kStatus:
      case ChatFault::kClose:
      case ChatFault::kSilence:
      case ChatFault::kHoldRest:
      case ChatFault::kHoldStream:
      case ChatFault::kDelay:
      case ChatFault::kDropRest:
        break;
    }
  }

  // Always false when no fault step was taken.
  bool Is(ChatFault fault) const { return fault_ && fault_->fault == fault; }

  ChatServer& server_;
  Session& session_;
  std::optional<ChatFaultStep> fault_;
  uint64_t note_;
  // A default time point, never later than now, so replies go out at once unless the session's
  // stream already keeps messages.
  Clock::time_point due_{};
  std::optional<int16_t> decided_;
  bool first_ = true;
  bool holding_ = false;
  bool dropping_ = false;
};

// A 2-byte length field, with this object as the handler, so every authenticated session of auth_
// comes to SessionOpened, SessionMessage and SessionClosed.
ChatServer::ChatServer(const AuthKeySet& keys) : auth_(2, keys, this) {}

ChatServer::~ChatServer() { Stop(); }

// Sets stopping_ under the lock and notifies, so the waits in Chatter and Timer return. The joins
// happen after the lock is released because both threads need mutex_ to leave their loops. The
// auth server is stopped last.
void ChatServer::Stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    Changed();
  }
  if (chatter_.joinable()) chatter_.join();
  if (timer_.joinable()) timer_.join();
  auth_.Stop();
}

void ChatServer::SetDefaultName(const std::u16string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  defaultName_ = name;
}

void ChatServer::SetEcho(bool echo) {
  std::lock_guard<std::mutex> guard(mutex_);
  echo_ = echo;
}

// The caller holds mutex_. The counter lets WaitUntil notice a change that happened while it was
// checking its condition without the lock.
void ChatServer::Changed() {
  ++generation_;
  changed_.notify_all();
}

// Sessions -------------------------------------------------------------------

void ChatServer::SessionOpened(const std::shared_ptr<SessionChannel>& channel) {
  // operator[] creates the Session entry, keyed by the channel's id, on first sight.
  std::lock_guard<std::mutex> guard(mutex_);
  sessions_[channel->Id()].channel = channel;
  Changed();
}

// The session is erased before the broadcasts, so the closing connection is sent none of them. A
// registered client leaves each of its groups with a ClientLeftGroup each, then leaves the server
// with a ClientLeftServer.
void ChatServer::SessionClosed(SessionChannel& channel) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = sessions_.find(channel.Id());
  if (it == sessions_.end()) return;
  uint16_t client = it->second.registered ? it->second.client : 0;
  sessions_.erase(it);
  if (client != 0) {
    for (auto& [id, group] : groups_) {
      if (group.members.count(client) != 0) {
        RemoveMember(group, client);
        Broadcast(ClientLeftGroup(id, client));
      }
    }
    clients_.erase(client);
    Broadcast(ClientLeftServer(client));
  }
  Changed();
}

// Returns false for an unknown session, or when a kClose fault ends the connection; true
// otherwise. An unrouted message is recorded but never answered, and neither is a routed one under
// kSilence.
bool ChatServer::SessionMessage(SessionChannel& channel, const Bytes& plain) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = sessions_.find(channel.Id());
  if (it == sessions_.end()) return false;
  Session& session = it->second;
  // Entered first, so that a reply sent at once is noted in it; nothing
  // below enters another, so the reference holds.
  const uint64_t note = receivedBase_ + received_.size();
  received_.emplace_back();
  ChatReceived& record = received_.back();
  record.session = channel.Id();
  record.message = plain;
  // Only messages whose first byte is 3 and second byte is the service are routed and carry a
  // code. Others keep no code in their record.
  bool routing = plain.size() >= 3 && plain[0] == 3 && plain[1] == kService;
  if (routing) record.code = plain[2];

  std::optional<ChatFaultStep> fault;
  if (routing && AwaitsReply(record.code, plain)) {
    // Takes the first step whose code is 0, which matches any request, or equals this request's
    // code, and removes it, so each step applies once. Requests that expect no reply never consume
    // a step.
    auto step = std::find_if(faults_.begin(), faults_.end(),
                             [&](const ChatFaultStep& s) { return s.code == 0 || s.code == record.code; });
    if (step != faults_.end()) {
      fault = *step;
      faults_.erase(step);
    }
  }
  bool keepOpen = true;
  if (fault && fault->fault == ChatFault::kClose) {
    keepOpen = false;
  } else if (routing && !(fault && fault->fault == ChatFault::kSilence)) {
    Answer answer(*this, session, fault, note);
    WireReader in(plain);
    // Skips the three header bytes. A request shorter than its reads expect throws ShortMessage,
    // which marks the record malformed; replies already sent before the throw stay sent.
    try {
      in.U8();
      in.U8();
      in.U8();
      Dispatch(session, record.code, in, answer);
    } catch (const ShortMessage&) {
      record.malformed = true;
    }
    // Holds the status the first reply carried before faults, or nothing when no reply was made.
    record.status = answer.Decided();
  }
  // Started here because Answer::Before cannot start it for a new repeat.
  if (!session.repeat.empty()) StartTimer();
  Changed();
  return keepOpen;
}

// Each request method reads its fields in wire order and replies through the Answer. Codes not
// listed get no answer.
void ChatServer::Dispatch(Session& session, uint8_t code, WireReader& in, Answer& answer) {
  if (code == kRegisterClient) return Register(session, in, answer);
  switch (code) {
    case kGetGroupList:
      return GroupList(in, answer);
    case kGetClientList:
      return answer.Reply(answer.Forced() ? Message(kClientListReply).S16(answer.Forced()).Data() : ClientList());
    case kGetMembersOfGroup: {
      int16_t id = in.S16();
      auto group = groups_.find(id);
      // Status order: a forced status, then an unknown group, then 0. The group is only
      // dereferenced on 0, when it is known to exist.
      int16_t status = answer.Forced() ? answer.Forced() : group == groups_.end() ? kNoSuchGroup : 0;
      return answer.Reply(status ? Message(kMemberListReply).S16(status).Data() : MemberList(group->second));
    }
    case kCreateGroup:
      return CreateGroup(session, in, answer);
    case kJoinGroup:
      return JoinGroup(session, in, answer);
    case kLeaveGroup:
      return LeaveGroup(session, in, answer);
    case kSendChat:
      return SendChat(session, in, answer);
    case kSetClientFlags:
      return SetClientFlags(session, in, answer);
    case kBecomeModerator:
      return BecomeModerator(session, in, answer);
    case kBanClient:
    case kMuteClient:
      return BanOrMute(session, code, in, answer);
    default:
      return;  // unknown requests get no answer
  }
}

// Requests -------------------------------------------------------------------

void ChatServer::Register(Session& session, WireReader& in, Answer& answer) {
  // Fields are read in wire order. The second string is read only to advance past it, and value is
  // echoed back in the reply.
  std::u16string name = in.WStr2();
  in.WStr2();
  uint32_t value = in.U32();
  uint32_t ownFlags = in.U32();
  uint32_t options = in.U32();
  uint32_t clientFlags = in.U32();
  // A forced status wins; otherwise a second registration on the same session is refused. On
  // failure the status reply is still followed by the client list when option bit 4 is set.
  int16_t status = answer.Forced() ? answer.Forced() : session.registered ? kAlreadyRegistered : 0;
  if (status != 0) {
    answer.Reply(Message(kRegisterReply).S16(status).Data());
    if (options & 4) answer.Reply(ClientList());
    return;
  }
  // Name fallbacks in order: the request's name, the certificate name from the hello, then the
  // default name followed by the decimal id (default "guest" and id 12 give "guest12").
  if (name.empty()) name = session.channel->Hello().name;
  uint16_t id = NewClientId();
  if (name.empty()) {
    name = defaultName_;
    for (char c : std::to_string(id)) name += static_cast<char16_t>(c);
  }
  Client& client = clients_[id];
  client.info = ChatClientInfo{id, name, clientFlags, false};
  client.session = session.channel->Id();
  session.registered = true;
  session.client = id;
  session.ownFlags = ownFlags;
  answer.Reply(Message(kRegisterReply).S16(0).U16(id).WStr2(name).U32(value).Data());
  if (options & 4) answer.Reply(ClientList());
  // Every other registered client hears of the newcomer; the newcomer itself is excluded.
  Broadcast(ClientJoinedServer(id, name, clientFlags), id);
}

// The mask is echoed in the reply and picks the fields of each entry.
void ChatServer::GroupList(WireReader& in, Answer& answer) {
  int16_t mask = in.S16();
  if (answer.Forced()) return answer.Reply(Message(kGroupListReply).S16(answer.Forced()).Data());
  WireWriter w = Message(kGroupListReply);
  w.S16(0).S16(mask).U16(static_cast<uint16_t>(groups_.size()));
  for (const auto& entry : groups_) w.Raw(GroupEntry(entry.second, mask));
  answer.Reply(w.Data());
}

void ChatServer::CreateGroup(Session& session, WireReader& in, Answer& answer) {
  in.S16();
  std::u16string name = in.WStr2();
  std::u16string password = in.WStr2();
  int16_t maxPlayers = in.S16();
  bool join = in.U8() != 0;
  uint32_t flags = in.U32();
  uint32_t second = in.U32();
  // The first failing check wins: forced, unregistered, blank name, then a name equal to an
  // existing group's.
  int16_t status = answer.Forced();
  if (status == 0 && !session.registered) status = kMustBeClient;
  if (status == 0 && name.empty()) status = kBlankName;
  if (status == 0 && std::any_of(groups_.begin(), groups_.end(), [&](const auto& g) { return g.second.name == name; }))
    status = kGroupExists;
  if (status != 0) return answer.Reply(Message(kCreateGroupReply).S16(status).Data());
  int16_t id = nextGroup_++;
  ChatGroupInfo& group = groups_[id];
  group.id = id;
  group.name = name;
  group.password = password;
  group.maxPlayers = maxPlayers;
  group.flags = flags;
  group.second = second;
  // The creator becomes captain only when it joins at once; otherwise captain is -1. Creating and
  // joining send two replies, the create reply then a join reply, each with its broadcast.
  group.captain = join ? static_cast<int16_t>(session.client) : -1;
  answer.Reply(Message(kCreateGroupReply).S16(0).S16(id).WStr2(name).Data());
  Broadcast(GroupCreated(id, name, maxPlayers, flags, second));
  if (!join) return;
  AddMember(group, session.client, 0);
  answer.Reply(Message(kJoinGroupReply).S16(0).S16(id).WStr2(name).Data());
  const ChatClientInfo& me = clients_[session.client].info;
  Broadcast(ClientJoinedGroup(id, me.id, 0, me.name, me.flags));
}

void ChatServer::JoinGroup(Session& session, WireReader& in, Answer& answer) {
  int16_t id = in.S16();
  std::u16string password = in.WStr2();
  in.WStr2();
  uint8_t options = in.U8();
  in.U8();
  auto it = groups_.find(id);
  // Later checks are reached only while status is still 0, so they dereference it only after the
  // group is known to exist. A maxPlayers of 0 or less means no limit.
  int16_t status = answer.Forced();
  if (status == 0 && !session.registered) status = kMustBeClient;
  if (status == 0 && it == groups_.end()) status = kNoSuchGroup;
  if (status == 0 && !it->second.password.empty() && it->second.password != password) status = kBadPassword;
  if (status == 0 && it->second.banned.count(session.client) != 0) status = kBanned;
  bool member = status == 0 && it->second.members.count(session.client) != 0;
  if (status == 0 && !member && it->second.maxPlayers > 0 &&
      it->second.members.size() >= static_cast<size_t>(it->second.maxPlayers))
    status = kGroupFull;
  std::u16string name = it != groups_.end() ? it->second.name : std::u16string();
  // The join reply goes out even on failure, carrying the requested id and the group's name, or an
  // empty name for an unknown group.
  answer.Reply(Message(kJoinGroupReply).S16(status).S16(id).WStr2(name).Data());
  if (status != 0) return;
  ChatGroupInfo& group = it->second;
  if (!member) AddMember(group, session.client, 0);
  if (options & 1) answer.Reply(MemberList(group));
  // A client that was already a member gets success, and the member list if option bit 1 is set,
  // but is neither added again nor announced.
  if (member) return;
  const ChatClientInfo& me = clients_[session.client].info;
  Broadcast(ClientJoinedGroup(id, me.id, 0, me.name, me.flags));
}

void ChatServer::LeaveGroup(Session& session, WireReader& in, Answer& answer) {
  int16_t id = in.S16();
  auto it = groups_.find(id);
  int16_t status = answer.Forced();
  if (status == 0 && !session.registered) status = kMustBeClient;
  if (status == 0 && it == groups_.end()) status = kNoSuchGroup;
  if (status == 0 && it->second.members.count(session.client) == 0) status = kNotInGroup;
  // The status reply is always sent; the member is removed and the leave broadcast only on
  // success.
  answer.Reply(StatusReply(status));
  if (status != 0) return;
  RemoveMember(it->second, session.client);
  Broadcast(ClientLeftGroup(id, session.client));
}

void ChatServer::SendChat(Session& session, WireReader& in, Answer& answer) {
  int16_t flags = in.S16();
  std::u16string text = in.WStr2();
  uint16_t count = in.U16();
  std::vector<int16_t> recipients;
  // Each id is read before it is kept: a count beyond the message ends it.
  for (uint16_t i = 0; i < count; ++i) recipients.push_back(in.S16());
  int16_t status = answer.Forced();
  // Recipients are client ids when kPrivate is set and group ids otherwise. They are checked in
  // order and the first failure stops the loop. An empty list passes and delivers to no one.
  if (status == 0 && !session.registered) status = kMustBeClient;
  for (int16_t recipient : recipients) {
    if (status != 0) break;
    if (flags & kPrivate) {
      if (clients_.count(static_cast<uint16_t>(recipient)) == 0) status = kNoSuchClient;
    } else {
      auto group = groups_.find(recipient);
      if (group == groups_.end()) {
        status = kNoSuchGroup;
      } else if (group->second.members.count(session.client) == 0) {
        status = kNotInGroup;
      }
    }
  }
  // The reply is sent only when asked for, but delivery happens on success either way.
  if (flags & kWantsReply) answer.Reply(StatusReply(status));
  if (status == 0) Deliver(session.client, flags, text, recipients);
}

void ChatServer::SetClientFlags(Session& session, WireReader& in, Answer& answer) {
  uint32_t ownMask = in.U32();
  uint32_t ownValue = in.U32();
  uint32_t clientMask = in.U32();
  uint32_t clientValue = in.U32();
  int16_t status = answer.Forced();
  if (status == 0 && !session.registered) status = kMustBeClient;
  answer.Reply(StatusReply(status));
  if (status != 0) return;
  // A masked merge: ownFlags 1010, mask 0110 and value 0100 give 0100 | 1000 = 1100. Own flags are
  // never broadcast; client flags are, but only when they change.
  session.ownFlags = (ownValue & ownMask) | (session.ownFlags & ~ownMask);
  ChatClientInfo& me = clients_[session.client].info;
  uint32_t flags = (clientValue & clientMask) | (me.flags & ~clientMask);
  if (flags == me.flags) return;
  me.flags = flags;
  Broadcast(ClientFlagsChanged(me.id, flags));
}

void ChatServer::BecomeModerator(Session& session, WireReader& in, Answer& answer) {
  bool on = in.U8() != 0;
  int16_t status = answer.Forced();
  if (status == 0 && !session.registered) status = kMustBeClient;
  answer.Reply(StatusReply(status));
  if (status != 0) return;
  ChatClientInfo& me = clients_[session.client].info;
  // Sets or clears only the moderator bit; nothing is broadcast when the flags already match.
  uint32_t flags = on ? me.flags | kModeratorFlag : me.flags & ~kModeratorFlag;
  if (flags == me.flags) return;
  me.flags = flags;
  Broadcast(ClientFlagsChanged(me.id, flags));
}

void ChatServer::BanOrMute(Session& session, uint8_t code, WireReader& in, Answer& answer) {
  ChatNotice notice;
  notice.code = code;
  notice.group = in.S16();
  notice.on = in.U8() != 0;
  notice.seconds = in.U32();
  notice.reason = in.WStr2();
  uint8_t kind = in.U8();
  uint16_t target = 0;
  // Only kind 1 names a client. With any other kind the target stays 0, an id NewClientId never
  // gives out, so the request fails with kNoSuchClient.
  if (kind == 1) {
    target = in.U16();
  } else {
    in.U32();  // an identifier the server does not resolve
  }
  int16_t status = answer.Forced();
  if (status == 0 && !session.registered) status = kMustBeClient;
  if (status == 0 && (clients_[session.client].info.flags & kModeratorFlag) == 0) status = kMustBeModerator;
  if (status == 0 && clients_.count(target) == 0) status = kNoSuchClient;
  answer.Reply(StatusReply(status));
  if (status != 0) return;
  notice.from = session.client;
  // A simulated target has its notice stored for Notices; a real one is sent the ban or mute
  // notice on its session.
  if (clients_[target].info.simulated) {
    notices_[target].push_back(notice);
  } else if (code == kBanClient) {
    SendToClient(target, YouWereBanned(notice.group, notice.on, notice.reason, notice.seconds));
  } else {
    SendToClient(target, YouWereMuted(notice.group, notice.on, notice.reason, notice.seconds));
  }
}

// Replies and delivery -------------------------------------------------------

Bytes ChatServer::ClientList() const {
  WireWriter w = Message(kClientListReply);
  w.S16(0).U16(static_cast<uint16_t>(clients_.size()));
  for (const auto& entry : clients_) w.U16(entry.first).WStr2(entry.second.info.name).U32(entry.second.info.flags);
  return w.Data();
}

Bytes ChatServer::MemberList(const ChatGroupInfo& group) const {
  WireWriter w = Message(kMemberListReply);
  // Names and client flags come with every member.
  w.S16(0).S16(group.id).U8(3).S16(0).U16(static_cast<uint16_t>(group.members.size()));
  // Each member entry carries its id, its member flags, and the client's name and flags, or an
  // empty name and 0 flags for an id with no client, and is length-prefixed.
  for (const auto& [id, memberFlags] : group.members) {
    WireWriter entry;
    entry.U16(id).U8(memberFlags);
    auto client = clients_.find(id);
    entry.WStr2(client != clients_.end() ? client->second.info.name : std::u16string());
    entry.U32(client != clients_.end() ? client->second.info.flags : 0);
    w.Raw(WithLength(entry));
  }
  return w.Data();
}

// Fields are appended in a fixed order, each only when its mask bit is set. Member ids and flags
// follow only when both the members bit and the member count bit are set. The whole entry is
// length-prefixed.
Bytes ChatServer::GroupEntry(const ChatGroupInfo& group, int16_t mask) const {
  WireWriter entry;
  entry.S16(group.id);
  if (mask & kGroupName) entry.WStr2(group.name);
  if (mask & kGroupCaptain) entry.S16(group.captain);
  if (mask & kGroupMax) entry.S16(group.maxPlayers);
  if (mask & kGroupFlags) entry.U32(group.flags);
  if (mask & kGroupSecond) entry.U32(group.second);
  if (mask & kGroupObservers) entry.S16(group.observers);
  if (mask & kGroupMemberCountField) entry.S16(static_cast<int16_t>(group.members.size()));
  if ((mask & kGroupMembers) && (mask & kGroupMemberCountField)) {
    for (const auto& [id, memberFlags] : group.members) entry.U16(id).U8(memberFlags);
  }
  return WithLength(entry);
}

// Skips 0 and ids in use, wrapping around the 16-bit range: with nextClient_ 5 and ids 5 and 6
// taken, it returns 7 and leaves nextClient_ at 8.
uint16_t ChatServer::NewClientId() {
  while (clients_.count(nextClient_) != 0 || nextClient_ == 0) ++nextClient_;
  return nextClient_++;
}

// Calls Changed so that WaitForMember and other waiters re-check. Adding an existing member only
// overwrites its member flags.
void ChatServer::AddMember(ChatGroupInfo& group, uint16_t client, uint8_t memberFlags) {
  group.members[client] = memberFlags;
  Changed();
}

void ChatServer::RemoveMember(ChatGroupInfo& group, uint16_t client) {
  group.members.erase(client);
  // A captain who leaves leaves the group without one (-1).
  if (group.captain == static_cast<int16_t>(client)) group.captain = -1;
  Changed();
}

// Builds one PeerChat message for every real recipient. Simulated recipients get the line stored
// in heard_. With kPrivate the recipients are client ids; otherwise every member of each listed
// group that exists is reached, so a client in two listed groups hears the line twice.
void ChatServer::Deliver(uint16_t sender, int16_t chatFlags, const std::u16string& text,
                         const std::vector<int16_t>& recipients) {
  Bytes message = PeerChat(sender, chatFlags, text, recipients);
  ChatLine line{sender, chatFlags, text, recipients};
  auto reach = [&](uint16_t client) {
    Client* target = FindClient(client);
    if (!target) return;
    if (target->info.simulated) {
      heard_[client].push_back(line);
    } else {
      SendToClient(client, message);
    }
  };
  if (chatFlags & kPrivate) {
    for (int16_t recipient : recipients) reach(static_cast<uint16_t>(recipient));
  } else {
    for (int16_t recipient : recipients) {
      auto group = groups_.find(recipient);
      if (group == groups_.end()) continue;
      for (const auto& member : group->second.members) {
        if (member.first == sender) {
          Client* self = FindClient(sender);
          // The sender hears its own group chat only when echo is on and the sender is a real
          // client.
          if (!echo_ || !self || self->info.simulated) continue;
        }
        reach(member.first);
      }
    }
  }
  Changed();
}

bool ChatServer::Send(Session& session, const Bytes& message, Clock::time_point due, bool sealed,
                      std::optional<uint64_t> note) {
  // Sends whatever kept messages are due first, so a direct send never overtakes one. A message
  // goes straight out only when nothing is still kept and its due time has passed; otherwise it is
  // appended and true is returned. The note is stamped when the message actually leaves.
  const Clock::time_point now = Clock::now();
  SendDue(session, now);
  if (session.stream.empty() && due <= now) {
    if (note) Replied(*note, now);
    return sealed ? session.channel->Send(message) : session.channel->SendUnsealed(message);
  }
  session.stream.push_back({due, message, sealed, note});
  // A message due at the largest time point waits for ReleaseHeld, so no timer is needed for it.
  if (due != Clock::time_point::max()) StartTimer();
  Changed();
  return true;
}

// Sends what of the late stream is due, in order; true when anything went.
bool ChatServer::SendDue(Session& session, Clock::time_point now) {
  bool sent = false;
  // Stops at the first message not yet due, even if later ones are, so the send order always
  // follows the order kept. Passing the largest time point releases everything, and the reply time
  // is then stamped with the real clock rather than that maximum.
  while (!session.stream.empty() && session.stream.front().due <= now) {
    const Kept& kept = session.stream.front();
    if (kept.note) Replied(*kept.note, now == Clock::time_point::max() ? Clock::now() : now);
    if (kept.sealed) {
      session.channel->Send(kept.message);
    } else {
      session.channel->SendUnsealed(kept.message);
    }
    session.stream.pop_front();
    sent = true;
  }
  return sent;
}

// Only registered sessions are reached, and the excepted client is skipped. Simulated clients have
// no session and so never appear here.
void ChatServer::Broadcast(const Bytes& message, uint16_t except) {
  for (auto& [id, session] : sessions_) {
    if (session.registered && session.client != except) Send(session, message);
  }
}

// False for an unknown client, a simulated one, or a client whose session is gone.
bool ChatServer::SendToClient(uint16_t client, const Bytes& message) {
  Session* session = SessionOf(client);
  if (!session) return false;
  return Send(*session, message);
}

ChatServer::Client* ChatServer::FindClient(uint16_t id) {
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : &it->second;
}

ChatServer::Session* ChatServer::SessionOf(uint16_t client) {
  Client* found = FindClient(client);
  if (!found || found->info.simulated) return nullptr;
  auto it = sessions_.find(found->session);
  return it == sessions_.end() ? nullptr : &it->second;
}

// The test's side ------------------------------------------------------------

int16_t ChatServer::AddGroup(const std::u16string& name, int16_t maxPlayers, uint32_t flags,
                             const std::u16string& password) {
  // Shares nextGroup_ with CreateGroup, so ids from both never collide. The group's second value
  // is announced as 0.
  std::lock_guard<std::mutex> guard(mutex_);
  int16_t id = nextGroup_++;
  ChatGroupInfo& group = groups_[id];
  group.id = id;
  group.name = name;
  group.maxPlayers = maxPlayers;
  group.flags = flags;
  group.password = password;
  Broadcast(GroupCreated(id, name, maxPlayers, flags, 0));
  Changed();
  return id;
}

void ChatServer::RemoveGroup(int16_t group) {
  std::lock_guard<std::mutex> guard(mutex_);
  // An unknown id does nothing. Members get the GroupDeleted broadcast but no separate leave
  // messages.
  if (groups_.erase(group) == 0) return;
  Broadcast(GroupDeleted(group));
  Changed();
}

std::vector<ChatGroupInfo> ChatServer::Groups() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<ChatGroupInfo> groups;
  for (const auto& entry : groups_) groups.push_back(entry.second);
  return groups;
}

std::vector<uint16_t> ChatServer::Members(int16_t group) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<uint16_t> members;
  auto it = groups_.find(group);
  if (it != groups_.end()) {
    for (const auto& member : it->second.members) members.push_back(member.first);
  }
  return members;
}

uint16_t ChatServer::AddPlayer(const std::u16string& name, uint32_t flags) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A simulated client: it has no session, and what it hears is stored.
  uint16_t id = NewClientId();
  clients_[id].info = ChatClientInfo{id, name, flags, true};
  Broadcast(ClientJoinedServer(id, name, flags));
  Changed();
  return id;
}

void ChatServer::RemovePlayer(uint16_t player) {
  std::lock_guard<std::mutex> guard(mutex_);
  Client* client = FindClient(player);
  // Only simulated players can be removed this way; real clients leave through SessionClosed.
  if (!client || !client->info.simulated) return;
  for (auto& [id, group] : groups_) {
    if (group.members.count(player) == 0) continue;
    RemoveMember(group, player);
    Broadcast(ClientLeftGroup(id, player));
  }
  clients_.erase(player);
  Broadcast(ClientLeftServer(player));
  Changed();
}

bool ChatServer::PlayerJoin(uint16_t player, int16_t group, uint8_t memberFlags) {
  std::lock_guard<std::mutex> guard(mutex_);
  Client* client = FindClient(player);
  auto it = groups_.find(group);
  // Membership is not checked, so a second join overwrites the member flags and is broadcast
  // again.
  if (!client || !client->info.simulated || it == groups_.end()) return false;
  AddMember(it->second, player, memberFlags);
  Broadcast(ClientJoinedGroup(group, player, memberFlags, client->info.name, client->info.flags));
  return true;
}

bool ChatServer::PlayerLeave(uint16_t player, int16_t group) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = groups_.find(group);
  // Works for any member, real or simulated.
  if (it == groups_.end() || it->second.members.count(player) == 0) return false;
  RemoveMember(it->second, player);
  Broadcast(ClientLeftGroup(group, player));
  return true;
}

bool ChatServer::Kick(uint16_t client, int16_t group) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = groups_.find(group);
  if (it == groups_.end() || it->second.members.count(client) == 0) return false;
  RemoveMember(it->second, client);
  // The client is banned from this group, so its later JoinGroup requests are answered kBanned.
  it->second.banned.insert(client);
  Broadcast(ClientLeftGroup(group, client));
  return true;
}

bool ChatServer::PlayerSay(uint16_t player, int16_t group, const std::u16string& text) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The player only has to exist; membership in the group is not checked.
  if (!FindClient(player) || groups_.count(group) == 0) return false;
  Deliver(player, 0, text, {group});
  return true;
}

bool ChatServer::PlayerEmote(uint16_t player, int16_t group, const std::u16string& text) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!FindClient(player) || groups_.count(group) == 0) return false;
  Deliver(player, kEmote, text, {group});
  return true;
}

bool ChatServer::PlayerWhisper(uint16_t player, uint16_t client, const std::u16string& text) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The whisper's target must be a real client with an open session.
  if (!FindClient(player) || !SessionOf(client)) return false;
  Deliver(player, kPrivate, text, {static_cast<int16_t>(client)});
  return true;
}

bool ChatServer::PlayerSetFlags(uint16_t player, uint32_t flags) {
  std::lock_guard<std::mutex> guard(mutex_);
  Client* client = FindClient(player);
  if (!client || !client->info.simulated) return false;
  client->info.flags = flags;
  Broadcast(ClientFlagsChanged(player, flags));
  Changed();
  return true;
}

bool ChatServer::PlayerBans(uint16_t client, int16_t group, bool on, uint32_t seconds, const std::u16string& reason) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Sends the notice straight to the client; no sender or moderator is involved.
  return SendToClient(client, YouWereBanned(group, on, reason, seconds));
}

bool ChatServer::PlayerMutes(uint16_t client, int16_t group, bool on, uint32_t seconds, const std::u16string& reason) {
  std::lock_guard<std::mutex> guard(mutex_);
  return SendToClient(client, YouWereMuted(group, on, reason, seconds));
}

std::vector<ChatLine> ChatServer::Heard(uint16_t player) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = heard_.find(player);
  return it == heard_.end() ? std::vector<ChatLine>() : it->second;
}

std::vector<ChatNotice> ChatServer::Notices(uint16_t player) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = notices_.find(player);
  return it == notices_.end() ? std::vector<ChatNotice>() : it->second;
}

std::vector<ChatClientInfo> ChatServer::Clients() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<ChatClientInfo> clients;
  for (const auto& entry : clients_) clients.push_back(entry.second.info);
  return clients;
}

uint16_t ChatServer::ClientId(const std::u16string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& entry : clients_) {
    if (entry.second.info.name == name) return entry.first;
  }
  return 0;
}

void ChatServer::AddFault(const ChatFaultStep& step) {
  std::lock_guard<std::mutex> guard(mutex_);
  faults_.push_back(step);
}

void ChatServer::ReleaseHeld() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Stops every repeat, sends all kept stream messages including those kept indefinitely, then the
  // held replies, sealed, in that order per session.
  for (auto& [id, session] : sessions_) {
    session.repeat.clear();
    SendDue(session, Clock::time_point::max());
    for (const Bytes& message : session.held) session.channel->Send(message);
    session.held.clear();
  }
  Changed();
}

size_t ChatServer::RepeatsSent() {
  std::lock_guard<std::mutex> guard(mutex_);
  return repeatsSent_;
}

void ChatServer::SetServiceScript(const ServiceScript& script) { auth_.SetScript(script); }

void ChatServer::PushToAll(const Bytes& message) {
  std::lock_guard<std::mutex> guard(mutex_);
  Broadcast(message);
}

void ChatServer::PushUnsealed(const Bytes& message) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& entry : sessions_) {
    if (entry.second.registered) Send(entry.second, message, {}, false);
  }
}

bool ChatServer::PushTo(uint16_t client, const Bytes& message) {
  std::lock_guard<std::mutex> guard(mutex_);
  return SendToClient(client, message);
}

void ChatServer::CloseSessions() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Each session's connection is closed from the server's side.
  for (auto& entry : sessions_) entry.second.channel->Close();
}

size_t ChatServer::OpenSessions() {
  std::lock_guard<std::mutex> guard(mutex_);
  return sessions_.size();
}

std::vector<ChatReceived> ChatServer::Received() {
  std::lock_guard<std::mutex> guard(mutex_);
  return received_;
}

size_t ChatServer::ReceivedCount(uint8_t code) {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<size_t>(
      std::count_if(received_.begin(), received_.end(), [&](const ChatReceived& r) { return r.code == code; }));
}

void ChatServer::Replied(uint64_t note, Clock::time_point now) {
  // The caller holds mutex_. Notes from before ClearReceived fall below receivedBase_ and are
  // ignored.
  if (note >= receivedBase_ && note - receivedBase_ < received_.size()) received_[note - receivedBase_].replied = now;
}

ChatReceived ChatServer::NthReceived(uint8_t code, size_t nth) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const ChatReceived& received : received_) {
    // nth counts from 1. A default-constructed record comes back when fewer than nth records
    // match.
    if (received.code == code && --nth == 0) return received;
  }
  return {};
}

void ChatServer::ClearReceived() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Advancing the base keeps notes of replies still pending from landing on new records.
  receivedBase_ += received_.size();
  received_.clear();
}

bool ChatServer::WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The generation is read before unlocking, so any change made while the condition runs without
    // the lock makes the wait return at once and the condition is checked again. The condition
    // runs unlocked because the conditions used here take mutex_ themselves. Returns false once
    // the deadline passes with no change.
    uint64_t seen = generation_;
    lock.unlock();
    bool met = condition();
    lock.lock();
    if (met) return true;
    if (!changed_.wait_until(lock, deadline, [&] { return generation_ != seen; })) return false;
  }
}

bool ChatServer::WaitForReceived(uint8_t code, size_t count, int timeoutMs) {
  return WaitUntil([&] { return ReceivedCount(code) >= count; }, timeoutMs);
}

bool ChatServer::WaitForRegistered(size_t count, int timeoutMs) {
  return WaitUntil(
      [&] {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<size_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                                 [](const auto& s) { return s.second.registered; })) >= count;
      },
      timeoutMs);
}

bool ChatServer::WaitForMember(int16_t group, uint16_t client, bool present, int timeoutMs) {
  return WaitUntil(
      [&] {
        std::vector<uint16_t> members = Members(group);
        return (std::find(members.begin(), members.end(), client) != members.end()) == present;
      },
      timeoutMs);
}

bool ChatServer::WaitForOpenSessions(size_t count, int timeoutMs) {
  return WaitUntil([&] { return OpenSessions() == count; }, timeoutMs);
}

void ChatServer::StartChatter(int16_t group, int intervalMs) {
  std::lock_guard<std::mutex> guard(mutex_);
  // At most one chatter thread runs; later calls are ignored, even for another group, and so are
  // calls after Stop.
  if (chatter_.joinable() || stopping_) return;
  chatter_ = std::thread([this, group, intervalMs] { Chatter(group, intervalMs); });
}

void ChatServer::Chatter(int16_t group, int intervalMs) {
  size_t turn = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Returns as soon as stopping_ is set. Otherwise it wakes once per interval and delivers one
    // line.
    if (changed_.wait_for(lock, std::chrono::milliseconds(intervalMs), [&] { return stopping_; })) return;
    auto it = groups_.find(group);
    if (it == groups_.end()) continue;
    std::vector<uint16_t> players;
    for (const auto& member : it->second.members) {
      Client* client = FindClient(member.first);
      if (client && client->info.simulated) players.push_back(member.first);
    }
    if (players.empty()) continue;
    const std::vector<std::u16string>& lines = ChatterLines();
    // Round robin over the group's simulated members and the fixed lines: with 2 players and 6
    // lines, turn 3 gives players[1] and lines[3]. The turn advances only when a line is
    // delivered.
    Deliver(players[turn % players.size()], 0, lines[turn % lines.size()], {group});
    ++turn;
  }
}

void ChatServer::StartTimer() {
  // The caller holds mutex_. The thread starts once and keeps running until Stop joins it.
  if (!timer_.joinable() && !stopping_) timer_ = std::thread([this] { Timer(); });
}

// Sends the repeats and the late streams' messages as they fall due.
void ChatServer::Timer() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    auto wake = [&](Clock::time_point at) {
      if (!next || at < *next) next = at;
    };
    bool sent = false;
    for (auto& [id, session] : sessions_) {
      // SendDue comes before the || so that it runs for every session, whatever happened for
      // earlier ones.
      sent = SendDue(session, now) || sent;
      if (!session.stream.empty() && session.stream.front().due != Clock::time_point::max()) {
        wake(session.stream.front().due);
      }
      if (session.repeat.empty()) continue;
      if (session.nextRepeat <= now) {
        // The repeat goes through Send, so it queues behind any messages the session still keeps.
        Send(session, session.repeat);
        ++repeatsSent_;
        sent = true;
        // The next repeat is timed from this pass's now, one interval on.
        session.nextRepeat = now + std::chrono::milliseconds(session.repeatMs);
      }
      wake(session.nextRepeat);
    }
    if (sent) Changed();
    // The lock is held from the check of stopping_ to the wait: a stop, a
    // new repeat or a newly kept message wakes it.
    if (next) {
      changed_.wait_until(lock, *next);
    } else {
      changed_.wait(lock);
    }
  }
}

}  // namespace peers
