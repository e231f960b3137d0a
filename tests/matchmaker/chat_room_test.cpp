// Rooms of the chat server: the list, joins, the member list and creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kit/status.h"
#include "matchmaker/matchmaker.h"
#include "tests/matchmaker/chat_fixture.h"
#include "tests/peers/chat_wire.h"

namespace {

using mmtest::ChatTest;

// Builds the exact interface line for a status. The format's %s gets the status name and its %d
// gets the number, cut to 255 characters.
std::string StatusLine(const char* format, QAVAPI::KitStatus status) {
  char line[256];
  std::snprintf(line, sizeof line, format, QAVAPI::StatusToString(status), status);
  return line;
}

class ChatRoomTest : public ChatTest {
 protected:
  // Copies the listed rooms into a vector before freeing the list. A count of 0 must come with a
  // null list and a count above 0 with a non-null one. Count starts at -1, so a call that writes
  // nothing fails that check.
  std::vector<matchmaker_chatroom> Rooms() {
    matchmaker_chatroom* list = nullptr;
    int count = -1;
    EXPECT_EQ(1, matchmaker_chatroom_list_get(&list, &count));
    std::vector<matchmaker_chatroom> rooms(list, list + (list ? count : 0));
    EXPECT_EQ(count == 0, list == nullptr);
    matchmaker_chatroom_list_free(list);
    return rooms;
  }
  // Returns the member names in list order. A non-null list is expected whenever the call
  // succeeds.
  std::vector<std::string> Members() {
    matchmaker_member* list = nullptr;
    int count = -1;
    EXPECT_EQ(1, matchmaker_chatroom_members_get(&list, &count));
    EXPECT_NE(nullptr, list);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.emplace_back(list[i].name);
    matchmaker_chatroom_members_free(list);
    return names;
  }
  // Seeds the record with 12345 so that an unwritten id stands out. With no room, the tests below
  // expect the call to write -1.
  int CurrentRoom() {
    matchmaker_chatroom room = {};
    room.group_id = 12345;
    matchmaker_chatroom_get(&room);
    return room.group_id;
  }
};

// Only groups whose flags include 0x800 are listed. Hall (0x884) and the cellar (0x800) appear,
// but "Game lobby" (0x4) does not, so the indices stay 0 and 1.
TEST_F(ChatRoomTest, OnlyRoomsAreListedWithFlagsAndMembers) {
  int16_t hall = chat_->AddGroup(u"Hall", 0, 0x884);
  chat_->AddGroup(u"Game lobby", 0, 0x4);
  // A 150-character name is expected back cut to 127 characters.
  int16_t cellar = chat_->AddGroup(std::u16string(150, u'c'), 0, 0x800);
  uint16_t ann = chat_->AddPlayer(u"Ann");
  uint16_t bob = chat_->AddPlayer(u"Bob");
  ASSERT_TRUE(chat_->PlayerJoin(ann, hall));
  ASSERT_TRUE(chat_->PlayerJoin(bob, hall));
  ASSERT_TRUE(chat_->PlayerJoin(bob, cellar));
  StartAndLogIn();
  JoinChatServer();
  std::vector<matchmaker_chatroom> rooms = Rooms();
  ASSERT_EQ(2u, rooms.size());
  EXPECT_EQ(0, rooms[0].index);
  EXPECT_STREQ("Hall", rooms[0].name);
  EXPECT_EQ(3, rooms[0].flags) << "0x884: 4 gives 1, 0x80 gives 2";
  // The counts are the server's members: Ann and Bob in the hall, only Bob in the cellar. The
  // test's own player has joined neither.
  EXPECT_EQ(2, rooms[0].member_count);
  EXPECT_EQ(hall, rooms[0].group_id);
  EXPECT_EQ(1, rooms[1].index);
  EXPECT_EQ(std::string(127, 'c'), rooms[1].name);
  EXPECT_EQ(0, rooms[1].flags);
  EXPECT_EQ(1, rooms[1].member_count);
  EXPECT_EQ(cellar, rooms[1].group_id);
}

TEST_F(ChatRoomTest, NoRoomsAndNoServer) {
  StartAndLogIn();
  // Seeded with 0x1 to prove that the call leaves both outputs alone when there is no chat server.
  matchmaker_chatroom* list = reinterpret_cast<matchmaker_chatroom*>(0x1);
  int count = -1;
  EXPECT_EQ(0, matchmaker_chatroom_list_get(&list, &count));
  EXPECT_EQ(reinterpret_cast<matchmaker_chatroom*>(0x1), list) << "not written without a server";
  EXPECT_EQ(-1, count);
  EXPECT_EQ(std::vector<std::string>{"MM: You are not part of a server.\n"}, lines_.TakeInterfaceLines());
  JoinChatServer();
  // With a server but no groups, Rooms still gets a success, a null list and a count of 0.
  EXPECT_TRUE(Rooms().empty());
}

TEST_F(ChatRoomTest, JoinGivesTheRoomAndItsMembers) {
  int16_t hall = chat_->AddGroup(u"Hall");
  uint16_t bob = chat_->AddPlayer(u"Bob");
  // A 30-character name; the member list is expected to cut it to 19.
  uint16_t ann = chat_->AddPlayer(std::u16string(30, u'a'));
  ASSERT_TRUE(chat_->PlayerJoin(bob, hall));
  ASSERT_TRUE(chat_->PlayerJoin(ann, hall));
  StartAndLogIn();
  // Before any chat server exists there is no current room: get returns 0 and writes -1.
  EXPECT_EQ(0, matchmaker_chatroom_get(nullptr));
  EXPECT_EQ(-1, CurrentRoom());
  JoinChatServer();
  JoinRoom(hall);
  EXPECT_EQ(1, matchmaker_chatroom_get(nullptr));
  EXPECT_EQ(hall, CurrentRoom());
  std::vector<peers::ChatReceived> joins;
  for (const peers::ChatReceived& received : chat_->Received()) {
    if (received.code == peers::chat::kJoinGroup) joins.push_back(received);
  }
  ASSERT_EQ(1u, joins.size());
  // group id, empty password, empty second text, options 1, second byte 0.
  EXPECT_EQ((peers::Bytes{3, 7, 42, static_cast<uint8_t>(hall), 0, 0, 0, 0, 0, 1, 0}), joins[0].message);
  // In ascending client-id order; names cut to 19.
  EXPECT_EQ((std::vector<std::string>{"Bob", std::string(19, 'a'), "player"}), Members());
  // A successful join and member fetch write no interface line.
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty());
  EXPECT_EQ(1, matchmaker_chatroom_leave());
  EXPECT_EQ(hall, CurrentRoom()) << "leaving the room is not done";
}

TEST_F(ChatRoomTest, WrongPasswordKeepsTheCurrentRoom) {
  int16_t hall = chat_->AddGroup(u"Hall");
  // A password-protected room, separate from the hall the player is in.
  int16_t vault = chat_->AddGroup(u"Vault", 0, peers::ChatServer::kRoomFlag, u"opensesame");
  StartAndLogIn();
  JoinChatServer();
  JoinRoom(hall);
  lines_.Take();
  JoinRoom(vault, "wrong", 1);
  // The refused join writes one line that starts with the failure text. The hall stays current, so
  // a failed join never drops the room the player already had.
  std::vector<std::string> lines = lines_.TakeInterfaceLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].rfind("MM: Could not join room. (", 0)) << lines[0];
  EXPECT_EQ(hall, CurrentRoom());
  JoinRoom(vault, "opensesame");
  EXPECT_EQ(vault, CurrentRoom());
  const std::vector<peers::ChatReceived> received = chat_->Received();
  const peers::ChatReceived& last = received.back();
  ASSERT_EQ(peers::chat::kJoinGroup, last.code);
  // Skips the three header bytes and the group id; the password string follows them.
  peers::WireReader in(last.message);
  in.U8();
  in.U8();
  in.U8();
  in.S16();
  EXPECT_EQ(u"opensesame", in.WStr2());
}

TEST_F(ChatRoomTest, CreateLeavesTheRoomThenMakesTheNewOneCurrent) {
  int16_t hall = chat_->AddGroup(u"Hall");
  uint16_t ann = chat_->AddPlayer(u"Ann");
  StartAndLogIn();
  JoinChatServer();
  JoinRoom(hall);
  chat_->ClearReceived();
  // Creating a room first leaves the hall. The 200-character name is expected on the wire cut to
  // 127.
  ASSERT_EQ(1, matchmaker_chatroom_create(std::string(200, 'r').c_str(), "pw"));
  // Until the create completes, the player has no room, so a typed line is refused.
  EXPECT_EQ(-1, CurrentRoom()) << "left before the create is taken";
  EXPECT_EQ(0, matchmaker_chatroom_mesg("nowhere")) << "no room meanwhile";
  ASSERT_EQ(0, Settle());
  std::vector<peers::ChatReceived> received = chat_->Received();
  ASSERT_EQ(2u, received.size());
  // The leave for the hall goes out first and the create second, with nothing in between.
  EXPECT_EQ((peers::Bytes{3, 7, 43, static_cast<uint8_t>(hall), 0}), received[0].message);
  ASSERT_EQ(peers::chat::kCreateGroup, received[1].code);
  // Fields in order: group id -1, name, password, 0, 1, flag 0x800 (the same bit that makes a
  // group listed as a room), 0.
  peers::WireReader in(received[1].message);
  in.U8();
  in.U8();
  in.U8();
  EXPECT_EQ(-1, in.S16());
  EXPECT_EQ(std::u16string(127, u'r'), in.WStr2());
  EXPECT_EQ(u"pw", in.WStr2());
  EXPECT_EQ(0, in.S16());
  EXPECT_EQ(1, in.U8());
  EXPECT_EQ(0x800u, in.U32());
  EXPECT_EQ(0u, in.U32());

  // The created group is found on the server by its shortened name, and its server-given id must
  // be the current room.
  std::vector<peers::ChatGroupInfo> groups = chat_->Groups();
  auto created = std::find_if(groups.begin(), groups.end(),
                              [](const peers::ChatGroupInfo& g) { return g.name == std::u16string(127, u'r'); });
  ASSERT_NE(groups.end(), created);
  EXPECT_EQ(created->id, CurrentRoom());
  // The player is also out of the hall on the server's side.
  EXPECT_TRUE(chat_->WaitForMember(hall, OwnId(), false));

  // The line typed next goes to the new room, not the one left.
  ASSERT_TRUE(chat_->PlayerJoin(ann, created->id));
  ASSERT_EQ(1, matchmaker_chatroom_mesg("in the new room"));
  ASSERT_TRUE(chat_->WaitForReceived(peers::chat::kSendChat, 1));
  std::vector<mmtest::SentChat> sent = mmtest::SentChats(*chat_);
  ASSERT_EQ(1u, sent.size());
  // The line is addressed to the new room's id alone, not to the hall.
  EXPECT_EQ(std::vector<int16_t>{created->id}, sent[0].recipients);
  EXPECT_EQ(u"in the new room", sent[0].text);
  ASSERT_TRUE(chat_->WaitUntil([&] { return !chat_->Heard(ann).empty(); }));
  EXPECT_EQ(u"in the new room", chat_->Heard(ann).back().text);
}

// A new room takes lines before the server lists the player in it; once
// listed and then taken out, the player is in no room.
TEST_F(ChatRoomTest, ALineAfterTheCreatorIsTakenOutOfItsNewRoomIsRefused) {
  // The two ways the server can take the player out of a freshly created room, each run in turn on
  // the same connection.
  struct Case {
    const char* removal;
    std::function<void(peers::ChatServer&, int16_t room, uint16_t self)> remove;
  };
  const Case cases[] = {
      {"taken out of the room", [](peers::ChatServer& s, int16_t room, uint16_t self) { s.PlayerLeave(self, room); }},
      {"room deleted", [](peers::ChatServer& s, int16_t room, uint16_t) { s.RemoveGroup(room); }},
  };
  int16_t hall = chat_->AddGroup(u"Hall");
  uint16_t ann = chat_->AddPlayer(u"Ann");
  StartAndLogIn();
  JoinChatServer();
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removal);
    chat_->ClearReceived();
    // A serial number gives each pass's room a distinct name.
    std::string name = "Den " + std::to_string(++serial);
    ASSERT_EQ(1, matchmaker_chatroom_create(name.c_str(), nullptr));
    ASSERT_EQ(0, Settle());
    int16_t room = static_cast<int16_t>(CurrentRoom());
    // Waits until the server lists the player in the new room, so the removal that follows is the
    // "once listed" case.
    ASSERT_TRUE(chat_->WaitForMember(room, OwnId(), true));
    EventsBefore(ann);
    c.remove(*chat_, room, OwnId());
    EventsBefore(ann);
    // After the removal the player has no current room, and a typed line is refused with 0.
    EXPECT_EQ(0, matchmaker_chatroom_get(nullptr));
    EXPECT_EQ(0, matchmaker_chatroom_mesg("after the removal"));
    // A join after it: once the server has it, any line would be in too.
    JoinRoom(hall);
    ASSERT_TRUE(chat_->WaitForMember(hall, OwnId(), true));
    // Over both passes, the server never received a chat line; the refused line was dropped, not
    // held back.
    EXPECT_EQ(0u, chat_->ReceivedCount(peers::chat::kSendChat));
  }
}

TEST_F(ChatRoomTest, CreateChecksItsArguments) {
  StartAndLogIn();
  // A null name is refused before the connection is checked. The same line comes out with and
  // without a server, and the password plays no part.
  EXPECT_EQ(0, matchmaker_chatroom_create(nullptr, nullptr));
  EXPECT_EQ(std::vector<std::string>{"MM: Room is NULL cannot create chatroom.\n"}, lines_.TakeInterfaceLines());
  EXPECT_EQ(0, matchmaker_chatroom_create("Den", nullptr));
  EXPECT_EQ(std::vector<std::string>{"MM: Not connected to a server, cannot create a chatroom.\n"},
            lines_.TakeInterfaceLines());
  JoinChatServer();
  EXPECT_EQ(0, matchmaker_chatroom_create(nullptr, "pw"));
  EXPECT_EQ(std::vector<std::string>{"MM: Room is NULL cannot create chatroom.\n"}, lines_.TakeInterfaceLines());
}

TEST_F(ChatRoomTest, RefusedCreateWritesItsLineAndLeavesNoRoom) {
  int16_t hall = chat_->AddGroup(u"Hall");
  StartAndLogIn();
  JoinChatServer();
  JoinRoom(hall);
  lines_.Take();
  // The server answers the create with status -2004. Settle returns 1 and the line carries that
  // status's name and number.
  chat_->AddFault({peers::ChatFault::kStatus, peers::chat::kCreateGroup, -2004});
  ASSERT_EQ(1, matchmaker_chatroom_create("Hall", nullptr));
  EXPECT_EQ(1, Settle());
  EXPECT_EQ(std::vector<std::string>{StatusLine("MM: Could not great chatroom. (%s/%d)\n", -2004)},
            lines_.TakeInterfaceLines());
  // The hall was left before the refused create, so no room is current afterwards.
  EXPECT_EQ(-1, CurrentRoom());
}

// The current room outlives a change of chat server, but lines go only to
// a room that this server lists the player in: the room of that id here is
// another one, which the player never joined.
TEST_F(ChatRoomTest, ALineNeverGoesToTheRoomKeptFromTheLastServer) {
  int16_t hall = chat_->AddGroup(u"Hall");
  StartAndLogIn();
  JoinChatServer();
  JoinRoom(hall);
  ASSERT_EQ(1, matchmaker_chatserver_leave());

  peers::ChatServer other;
  // The other server gives its first group the same id as the hall, so the kept room id matches a
  // group the player never joined there.
  ASSERT_EQ(hall, other.AddGroup(u"Elsewhere"));
  matchmaker_chatserver server = {};
  std::string address = other.Address();
  // The record is zero-filled, so the copied address stays terminated as long as it fits the
  // field.
  std::copy(address.begin(), address.end(), server.address_text);
  ASSERT_EQ(1, matchmaker_chatserver_join(&server));
  ASSERT_EQ(0, Settle());
  matchmaker_chatroom current = {};
  ASSERT_EQ(1, matchmaker_chatroom_get(&current));
  EXPECT_EQ(hall, current.group_id);
  // The kept id is still reported by get, but a line to it is refused because this server does not
  // list the player in that group.
  EXPECT_EQ(0, matchmaker_chatroom_mesg("not here"));

  JoinRoom(hall);
  ASSERT_EQ(1, matchmaker_chatroom_mesg("joined now"));
  ASSERT_TRUE(other.WaitForReceived(peers::chat::kSendChat, 1));
  std::vector<mmtest::SentChat> sent = mmtest::SentChats(other);
  // Exactly one chat line arrived, which shows the refused one was never queued to go out later.
  ASSERT_EQ(1u, sent.size()) << "the refused line never went out before it";
  EXPECT_EQ(u"joined now", sent[0].text);
  EXPECT_EQ(1, matchmaker_chatserver_leave());
}

TEST_F(ChatRoomTest, WithoutRoomOrServer) {
  int16_t hall = chat_->AddGroup(u"Hall");
  int16_t lobby = chat_->AddGroup(u"Lobby");
  uint16_t ann = chat_->AddPlayer(u"Ann");
  StartAndLogIn();
  matchmaker_chatroom room = {};
  room.group_id = hall;
  EXPECT_EQ(0, matchmaker_chatroom_join(&room, nullptr)) << "no chat server";
  EXPECT_EQ(std::vector<std::string>{"MM: You are not part of a server.\n"}, lines_.TakeInterfaceLines());
  EXPECT_EQ(0, matchmaker_ping()) << "nothing was queued";

  JoinChatServer();
  // Seeded with 0x1. Unlike the room list without a server, a member fetch outside a room writes
  // null and 0.
  matchmaker_member* members = reinterpret_cast<matchmaker_member*>(0x1);
  int count = -1;
  EXPECT_EQ(0, matchmaker_chatroom_members_get(&members, &count)) << "not in a room";
  EXPECT_EQ(nullptr, members);
  EXPECT_EQ(0, count);
  EXPECT_EQ(std::vector<std::string>{"MM: Could not get a member list, you're not in a room.\n"},
            lines_.TakeInterfaceLines());

  JoinRoom(hall);
  // The server forgets the room: once the deletion and a message after it
  // are in, the connection no longer knows the group.
  chat_->RemoveGroup(hall);
  EXPECT_TRUE(EventsBefore(ann).empty());
  members = reinterpret_cast<matchmaker_member*>(0x1);
  // Once the deletion has been taken, the member fetch acts as if there were no room.
  EXPECT_EQ(0, matchmaker_chatroom_members_get(&members, &count));
  EXPECT_EQ(nullptr, members);
  EXPECT_EQ(0, count);
  EXPECT_EQ(0, matchmaker_chatroom_get(nullptr)) << "the server removed the room";

  // Leaving the server keeps the room id, but nothing can use it.
  JoinRoom(lobby);
  // Leaving the server keeps the lobby as the current room, so get still returns 1.
  EXPECT_EQ(1, matchmaker_chatserver_leave());
  EXPECT_EQ(1, matchmaker_chatroom_get(nullptr));
  lines_.Take();
  members = reinterpret_cast<matchmaker_member*>(0x1);
  count = -1;
  EXPECT_EQ(0, matchmaker_chatroom_members_get(&members, &count));
  EXPECT_EQ(nullptr, members);
  EXPECT_EQ(0, count);
  // Without a server, every room export returns 0 and queues nothing, so the final ping finds no
  // work.
  EXPECT_EQ(0, matchmaker_chatroom_join(&room, nullptr));
  EXPECT_EQ(0, matchmaker_chatroom_mesg("hello?"));
  EXPECT_EQ(0, matchmaker_chatroom_create("Den", nullptr));
  EXPECT_EQ(0, matchmaker_ping());
}

}  // namespace
