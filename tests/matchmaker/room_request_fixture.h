// Room requests of the game, in either build, against the emulated chat
// server: the rooms Hall (where Ann is) and Den (password "key"), and the
// checks of where the game ends up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kit/status.h"
#include "tests/matchmaker/chat_fixture.h"

namespace mmtest {

// A room request of the game: the create of a room of that name, or the
// join of the room of that name with a password.
struct RoomRequest {
  bool create;
  const char* room;
  const char* password;
};

// The code of the request's message to the chat server.
uint8_t Code(const RoomRequest& request);

// Only a request that is to time out runs under it; its server holds back
// its replies, so it ends there however busy the machine is.
constexpr char kShortLimitMs[] = "300";

class RoomRequestTest : public ChatTest {
 protected:
  // What matchmaker_chatroom_get gives for a room in Lobbyhub, which tells
  // only whether the game is in one.
  static constexpr int kSomeRoom = -2;

  void SetUp() override;
  void TearDown() override;

  // The server's id of the room of that name, -1 when it has none.
  int16_t RoomId(const std::string& name);
  std::string RoomName(int16_t id);
  // The rooms the server lists the game's player in.
  std::vector<std::string> ServerRooms();

  // The request's result as the game sees it (Outcome).
  int Run(const RoomRequest& request);
  int Join(int16_t room, const char* password);
  static std::string FailedLine(const RoomRequest& request, QAVAPI::KitStatus status);

  // The rooms that a line the game sends now goes to, by id: none when the
  // game refuses the line.
  std::vector<int16_t> LineRecipients();
  // The same by name, "nowhere: refused" for none.
  std::vector<std::string> LineGoesTo();
  // matchmaker_chatroom_get: the current room's id, -1 for none, or
  // kSomeRoom.
  int CurrentRoom();
  // What CurrentRoom gives in that room (-1: in none).
  static int Seen(int room);

  uint16_t ann_ = 0;
};

}  // namespace mmtest
