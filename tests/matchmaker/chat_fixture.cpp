/*
 * Shared harness for the chat tests: a process-wide EventLog collects what the library's member
 * and chat callbacks report, and ChatTest starts emulated authentication and chat servers and
 * lists them with the directory. RecordingInfo wires the four callbacks into matchmaker_init; chat
 * and emote lines go first to an optional hook, guarded by its own mutex, then into the log. Tests
 * run SetUp, then StartAndLogIn, then JoinChatServer and JoinRoom in that order, driving the
 * library only through matchmaker_ping. EventsBefore whispers a numbered marker and pings until it
 * arrives, and SentChats decodes the chat requests the server recorded.
 */
#include "tests/matchmaker/chat_fixture.h"

#include <algorithm>
#include <atomic>

#include "tests/peers/chat_wire.h"
#include "tests/peers/peer_wire.h"

namespace mmtest {

namespace {

// Guards g_chatHook so that SetChatHook cannot replace it while Hook is calling it.
std::mutex g_hookMutex;
std::function<void(const char*, const char*)> g_chatHook;

void OnJoined(const char* name) { EventLog::Get().Add(std::string("joined ") + name); }
void OnLeft(const char* name) { EventLog::Get().Add(std::string("left ") + name); }
void Hook(const char* name, const char* text) {
  std::lock_guard<std::mutex> guard(g_hookMutex);
  if (g_chatHook) g_chatHook(name, text);
}
// Hook runs before the log entry, so a hook sees each line even when the log keeps no events.
void OnChat(const char* name, const char* text) {
  Hook(name, text);
  EventLog::Get().Add(std::string("chat ") + name + ": " + text);
}
void OnEmote(const char* name, const char* text) {
  Hook(name, text);
  EventLog::Get().Add(std::string("emote ") + name + ": " + text);
}

}  // namespace

EventLog& EventLog::Get() {
  static EventLog log;
  return log;
}

// With keeping off, only dropped_ grows, so Count still rises by one per event while Events stays
// unchanged.
void EventLog::Add(std::string event) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (keep_) events_.push_back(std::move(event));
  else ++dropped_;
}

std::vector<std::string> EventLog::Events() {
  std::lock_guard<std::mutex> guard(mutex_);
  return events_;
}

// Counts kept and dropped events together, which lets PingForEvents wait on a flood that is not
// stored.
size_t EventLog::Count() {
  std::lock_guard<std::mutex> guard(mutex_);
  return events_.size() + dropped_;
}

// Resets both the list and the dropped count but leaves the keeping setting as it is.
void EventLog::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  events_.clear();
  dropped_ = 0;
}

void EventLog::SetKeeping(bool keep) {
  std::lock_guard<std::mutex> guard(mutex_);
  keep_ = keep;
}

// Fills in only the product, the server list and the four callbacks; every other field stays zero.
matchmaker_init_info RecordingInfo(const char* serverList) {
  matchmaker_init_info info = {};
  info.product = kProduct;
  info.server_list = serverList;
  info.on_member_joined = OnJoined;
  info.on_member_left = OnLeft;
  info.on_chat = OnChat;
  info.on_emote = OnEmote;
  return info;
}

void SetChatHook(std::function<void(const char*, const char*)> hook) {
  std::lock_guard<std::mutex> guard(g_hookMutex);
  g_chatHook = std::move(hook);
}

// Keeps only the send-chat messages, in the order the server recorded them, skips three leading
// bytes of each, then reads the flags, the text and a count-prefixed list of recipients.
std::vector<SentChat> SentChats(peers::ChatServer& server) {
  std::vector<SentChat> sent;
  for (const peers::ChatReceived& received : server.Received()) {
    if (received.code != peers::chat::kSendChat) continue;
    peers::WireReader in(received.message);
    SentChat chat;
    in.U8();
    in.U8();
    in.U8();
    chat.chatFlags = in.S16();
    chat.text = in.WStr2();
    uint16_t count = in.U16();
    for (uint16_t i = 0; i < count; ++i) chat.recipients.push_back(in.S16());
    sent.push_back(chat);
  }
  return sent;
}

// The log and hook are reset before any server starts, so nothing from an earlier test leaks in;
// the account added here is the one StartAndLogIn logs into.
void ChatTest::SetUp() {
  ServiceTest::SetUp();
  EventLog::Get().Clear();
  EventLog::Get().SetKeeping(true);
  SetChatHook(nullptr);
  auth_ = std::make_unique<peers::AuthServer>();
  auth_->AddAccount(u"player", u"secret");
  dir_->AddService(u"/QuarnServers/Auth", Service(u"Auth1", RawAddress(127, 0, 0, 1, auth_->Port())));
  chat_ = std::make_unique<peers::ChatServer>();
  dir_->AddDirectory(u"/DemoTitle");
  dir_->AddService(u"/DemoTitle", Service(u"Chat1", RawAddress(127, 0, 0, 1, chat_->Port()), u"Lobby"));
}

// The base teardown runs first, then the hook is dropped, and only then are the chat and
// authentication servers destroyed.
void ChatTest::TearDown() {
  ServiceTest::TearDown();
  SetChatHook(nullptr);
  chat_.reset();
  auth_.reset();
}

void ChatTest::StartAndLogIn() {
  std::string servers = DirAddress();
  matchmaker_init_info info = RecordingInfo(servers.c_str());
  ASSERT_EQ(1, matchmaker_init(&info));
  // Each step is settled to ping result 0 before the next one; taking the lines afterwards leaves
  // the tests only the interface lines their own calls produce.
  ASSERT_EQ(0, Settle());
  ASSERT_EQ(1, matchmaker_login(kPlayer, kPlayerPassword));
  ASSERT_EQ(0, Settle());
  lines_.Take();
}

matchmaker_chatserver ChatTest::ChatServerRecord() const {
  matchmaker_chatserver server = {};
  std::string text = chat_->Address();
  // The record is zero-filled first, so the copied address text is followed by zeros.
  std::copy(text.begin(), text.end(), server.address_text);
  return server;
}

void ChatTest::JoinChatServer() {
  matchmaker_chatserver server = ChatServerRecord();
  ASSERT_EQ(1, matchmaker_chatserver_join(&server));
  ASSERT_EQ(0, Settle());
}

void ChatTest::JoinRoom(int16_t group, const char* password, int expected) {
  matchmaker_chatroom room = {};
  room.group_id = static_cast<uint16_t>(group);
  ASSERT_EQ(1, matchmaker_chatroom_join(&room, password));
  // expected defaults to 0; a test that expects a refused join passes the result it expects Settle
  // to end with.
  ASSERT_EQ(expected, Settle());
}

uint16_t ChatTest::OwnId() { return chat_->ClientId(u"player"); }

// The condition is checked before each ping and the deadline only after a failed check, so a
// condition that already holds returns true without any ping.
bool ChatTest::PingUntil(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    matchmaker_ping();
  }
  return true;
}

bool ChatTest::PingForEvents(size_t count, int timeoutMs) {
  return PingUntil([&] { return EventLog::Get().Count() >= count; }, timeoutMs);
}

// serial is shared across calls, so each call whispers a different marker (marker 1, marker 2, and
// so on), and a late marker from an earlier call cannot pass for this one.
std::vector<std::string> ChatTest::EventsBefore(uint16_t player) {
  static std::atomic<int> serial{0};
  std::string marker = "marker " + std::to_string(++serial);
  std::u16string wideMarker(marker.begin(), marker.end());
  EXPECT_TRUE(chat_->PlayerWhisper(player, OwnId(), wideMarker));
  std::vector<std::string> events;
  bool seen = PingUntil([&] {
    events = EventLog::Get().Events();
    // The marker must end the last event, which reads as "chat NAME: marker N", and that event
    // must be longer than the marker alone.
    return !events.empty() && events.back().size() > marker.size() &&
           events.back().compare(events.back().size() - marker.size(), marker.size(), marker) == 0;
  });
  EXPECT_TRUE(seen) << "the marker never arrived";
  // Drops only the marker event itself; on a time-out every event gathered is returned, and the
  // log is cleared either way.
  if (seen) events.pop_back();
  EventLog::Get().Clear();
  return events;
}

}  // namespace mmtest
