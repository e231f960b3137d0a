/*
 * Builds the room-request fixture and its helpers. Setup gives the chat server a room Hall holding
 * Ann and a second room Den added with kRoomFlag and the text "key", then logs in and joins the
 * chat server. Run sends a request as a create or a join through the exports. The other helpers
 * map between room names and ids using the server's group list, build the expected failure line,
 * and find where a chat line goes by sending one and reading its recipients from the server. Under
 * MM_TEST_LOBBYHUB, room ids are reported only as kSomeRoom or -1.
 */
#include "tests/matchmaker/room_request_fixture.h"

#include <cstdio>

#include "platform/settings.h"
#include "tests/peers/chat_wire.h"

namespace mmtest {
namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

// The chat-wire code the server should receive for this request.
uint8_t Code(const RoomRequest& request) {
  return request.create ? peers::chat::kCreateGroup : peers::chat::kJoinGroup;
}

void RoomRequestTest::SetUp() {
  ChatTest::SetUp();
  const int16_t hall = chat_->AddGroup(u"Hall");
  chat_->AddGroup(u"Den", 0, peers::ChatServer::kRoomFlag, u"key");
  ann_ = chat_->AddPlayer(u"Ann");
  ASSERT_TRUE(chat_->PlayerJoin(ann_, hall));
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  ASSERT_NO_FATAL_FAILURE(JoinChatServer());
}

void RoomRequestTest::TearDown() {
  platform::ClearSettingOverride("QAV_CALL_LIMIT_MS");
  platform::ClearSettingOverride("QAV_SILENCE_LIMIT_MS");
  ChatTest::TearDown();
}

// Returns -1 for an unknown name, and Join passes that on as the room id.
int16_t RoomRequestTest::RoomId(const std::string& name) {
  for (const peers::ChatGroupInfo& group : chat_->Groups()) {
    if (Narrow(group.name) == name) return group.id;
  }
  return -1;
}

// An id with no group is named by its number, for example "room 7".
std::string RoomRequestTest::RoomName(int16_t id) {
  for (const peers::ChatGroupInfo& group : chat_->Groups()) {
    if (group.id == id) return Narrow(group.name);
  }
  return "room " + std::to_string(id);
}

// Lists the rooms the server counts this client a member of, which is the server's view rather
// than the library's.
std::vector<std::string> RoomRequestTest::ServerRooms() {
  const uint16_t own = OwnId();
  std::vector<std::string> rooms;
  for (const peers::ChatGroupInfo& group : chat_->Groups()) {
    if (group.members.count(own) != 0) rooms.push_back(Narrow(group.name));
  }
  return rooms;
}

int RoomRequestTest::Run(const RoomRequest& request) {
  if (request.create) return Outcome(matchmaker_chatroom_create(request.room, request.password));
  return Join(RoomId(request.room), request.password);
}

int RoomRequestTest::Join(int16_t room, const char* password) {
  matchmaker_chatroom record = {};
  record.group_id = static_cast<uint16_t>(room);
  return Outcome(matchmaker_chatroom_join(&record, password));
}

// The format is chosen by the request kind, and the status is printed by name and number, for
// example "MM: Could not join room. (QS_TimedOut/100001)\n".
std::string RoomRequestTest::FailedLine(const RoomRequest& request, QAVAPI::KitStatus status) {
  char line[256];
  std::snprintf(line, sizeof line,
                request.create ? "MM: Could not great chatroom. (%s/%d)\n" : "MM: Could not join room. (%s/%d)\n",
                QAVAPI::StatusToString(status), status);
  return line;
}

// The count is taken before sending, so the wait is for this line alone. Returns empty if the
// export refuses the line or the server never receives it.
std::vector<int16_t> RoomRequestTest::LineRecipients() {
  const size_t sent = chat_->ReceivedCount(peers::chat::kSendChat);
  if (matchmaker_chatroom_mesg("hello") != 1) return {};
  if (!chat_->WaitForReceived(peers::chat::kSendChat, sent + 1)) {
    ADD_FAILURE() << "a line taken was never sent";
    return {};
  }
  return SentChats(*chat_).back().recipients;
}

// A refused or lost line becomes the single entry "nowhere: refused", so it still compares as a
// list.
std::vector<std::string> RoomRequestTest::LineGoesTo() {
  const std::vector<int16_t> ids = LineRecipients();
  if (ids.empty()) return {"nowhere: refused"};
  std::vector<std::string> rooms;
  for (int16_t id : ids) rooms.push_back(RoomName(id));
  return rooms;
}

// Lobbyhub reports only whether the client is in a room, so any room maps to kSomeRoom while -1
// stays -1.
int RoomRequestTest::Seen(int room) {
#ifdef MM_TEST_LOBBYHUB
  return room == -1 ? -1 : kSomeRoom;
#else
  return room;
#endif
}

int RoomRequestTest::CurrentRoom() {
#ifdef MM_TEST_LOBBYHUB
  return matchmaker_chatroom_get() == 1 ? kSomeRoom : -1;
#else
  matchmaker_chatroom room = {};
  const int in = matchmaker_chatroom_get(&room);
  // In Lobbylink, a result of 1 must come with a group_id other than -1, and any other result with
  // -1.
  EXPECT_EQ(in == 1, room.group_id != -1) << "the result and the record disagree";
  return room.group_id;
#endif
}

}  // namespace mmtest
