// The library against the emulated directory, authentication and chat
// servers: the directory lists the chat server under "/DemoTitle", the
// authentication server logs the player in, and the chat server knows the
// player by the name in the certificate. The callbacks record every event.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/matchmaker/service_fixture.h"
#include "tests/peers/auth_server.h"
#include "tests/peers/chat_server.h"

namespace mmtest {

constexpr char kPlayer[] = "player";
constexpr char kPlayerPassword[] = "secret";

// One delivered event: "joined NAME", "left NAME", "chat NAME: TEXT" or
// "emote NAME: TEXT".
class EventLog {
 public:
  static EventLog& Get();
  void Add(std::string event);
  std::vector<std::string> Events();
  size_t Count();
  void Clear();
  // Off: events are counted but not kept (floods).
  void SetKeeping(bool keep);

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  size_t dropped_ = 0;
  bool keep_ = true;
};

// Callbacks that record into EventLog; a hook sees each chat and emote
// line first.
matchmaker_init_info RecordingInfo(const char* serverList);
void SetChatHook(std::function<void(const char* name, const char* text)> hook);

// One request a session sent to the chat server, decoded.
struct SentChat {
  int16_t chatFlags = 0;
  std::u16string text;
  std::vector<int16_t> recipients;
};
std::vector<SentChat> SentChats(peers::ChatServer& server);

class ChatTest : public ServiceTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts with the recording callbacks and logs in.
  void StartAndLogIn();
  // The chat server's record as the listing gives it.
  matchmaker_chatserver ChatServerRecord() const;
  // Joins the chat server and runs the chain to its end (ping result 0).
  void JoinChatServer();
  // Joins a room and waits for the join to be taken.
  void JoinRoom(int16_t group, const char* password = nullptr, int expected = 0);
  // This client's id on the chat server.
  uint16_t OwnId();
  // Pings until condition holds; false at the (generous) time limit.
  bool PingUntil(const std::function<bool()>& condition, int timeoutMs = 60000);
  // Pings until the log holds count events.
  bool PingForEvents(size_t count, int timeoutMs = 60000);
  // The events that reach the game before a marker that player whispers
  // now: the server sends in order and events arrive oldest first, so
  // once the marker is in, everything sent before it has been seen. The
  // log is cleared.
  std::vector<std::string> EventsBefore(uint16_t player);

  std::unique_ptr<peers::AuthServer> auth_;
  std::unique_ptr<peers::ChatServer> chat_;
};

}  // namespace mmtest
