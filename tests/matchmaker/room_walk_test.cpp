// Random walks of room joins and creates, in either build, against a chat
// server that answers in order but some requests late, past the call
// limit, and some never, while it removes rooms. A request told ok has put
// the game in the room it asked for, unless the server has taken the
// player out of it since; once everything is read the game is in no room
// or in one the server lists the player in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "tests/matchmaker/room_request_fixture.h"
#include "tests/peers/chat_wire.h"

namespace {

using mmtest::Code;
using mmtest::RoomRequest;
using peers::ChatFault;

constexpr int kSteps = 25;
constexpr int kLimitMs = 250;
const char* const kNames[] = {"Hall", "Den", "Loft", "Attic", "Cellar"};

class RoomWalkTest : public mmtest::RoomRequestTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    RoomRequestTest::SetUp();
    chat_->AddGroup(u"Loft");
    Remember();
  }

  uint32_t Pick(uint32_t n) { return rng_() % n; }

  // Every room the server has had, by id: ids are never given again.
  void Remember() {
    for (const peers::ChatGroupInfo& group : chat_->Groups()) named_[group.id] = RoomName(group.id);
  }
  bool Lists(int16_t room) {
    const std::vector<uint16_t> members = chat_->Members(room);
    return std::find(members.begin(), members.end(), OwnId()) != members.end();
  }
  bool ListsInOneNamed(const std::string& name) {
    for (const auto& [id, named] : named_) {
      if (named == name && Lists(id)) return true;
    }
    return false;
  }

  // How the server answers the next request: at once, late (maybe past
  // the call limit), or never.
  std::string ScriptAnswer(uint8_t code) {
    const uint32_t kind = Pick(20);
    if (kind < 14) return "at once";
    if (kind < 19) {
      peers::ChatFaultStep step{ChatFault::kDelay, code};
      step.delayMs = static_cast<int>(Pick(2 * kLimitMs));
      chat_->AddFault(step);
      return "late by " + std::to_string(step.delayMs) + " ms";
    }
    chat_->AddFault({ChatFault::kSilence, code});
    return "never";
  }

  // A request told ok: the game is in the room asked for (the created
  // room's name, the joined room's id), or in none when the server no
  // longer lists the player there.
  void CheckToldOk(const RoomRequest& request, int16_t joined) {
    const int current = CurrentRoom();
    const std::vector<int16_t> line = LineRecipients();
    const bool gone = request.create ? !ListsInOneNamed(request.room) : !Lists(joined);
    if (current == -1 || line.empty()) {
      // A removal read between the two looks refuses the line before it
      // has taken the game out of the room: once it is read, no room.
      if (current != -1) EventsBefore(ann_);
      EXPECT_EQ(-1, CurrentRoom()) << "a line is refused in a room";
      EXPECT_TRUE(line.empty()) << "a line goes to room " << line.front() << " outside any room";
      EXPECT_TRUE(gone) << "told ok, in no room, while the server lists the player there";
      return;
    }
    ASSERT_EQ(1u, line.size());
    EXPECT_EQ(Seen(line.front()), current) << "a line goes elsewhere than the current room";
    if (request.create) {
      EXPECT_EQ(request.room, named_[line.front()]) << "a create ends in another room";
    } else {
      EXPECT_EQ(joined, line.front()) << "a join ends in another room";
    }
  }

  // Once everything is read: in no room, or in one the server lists the
  // player in, where lines go.
  void CheckSettled() {
    const int current = CurrentRoom();
    const std::vector<int16_t> line = LineRecipients();
    if (current == -1) {
      EXPECT_TRUE(line.empty()) << "a line goes to room " << line.front() << " outside any room";
      return;
    }
    ASSERT_EQ(1u, line.size()) << "a line is refused in a room";
    EXPECT_EQ(Seen(line.front()), current) << "a line goes elsewhere than the current room";
    EXPECT_TRUE(Lists(line.front())) << "in room " << line.front() << ", which the server does not list the player in";
  }

  std::mt19937 rng_;
  std::map<int16_t, std::string> named_;
};

TEST_P(RoomWalkTest, TheGameIsOnlyInRoomsItWasToldItJoined) {
  const uint32_t seed = GetParam();
  rng_.seed(seed);
  std::string walk = "seed " + std::to_string(seed) + ":";
  platform::SetSettingOverride("QAV_CALL_LIMIT_MS", std::to_string(kLimitMs));
  for (int i = 0; i < kSteps; ++i) {
    std::vector<std::string> present, absent, known;
    for (const char* name : kNames) {
      (RoomId(name) != -1 ? present : absent).push_back(name);
      for (const auto& entry : named_) {
        if (entry.second == name) known.push_back(name);
      }
    }
    const uint32_t what = Pick(10);
    if (what < 2) {
      if (present.empty()) continue;
      const std::string name = present[Pick(present.size())];
      walk += "\n  the server removes " + name;
      chat_->RemoveGroup(RoomId(name));
      continue;
    }
    const bool create = what < 5;
    // Mostly a create of a new name, a join with the room's password.
    const std::vector<std::string>& names = !create ? known : absent.empty() || (Pick(4) == 0 && !present.empty()) ? present : absent;
    const std::string name = names[Pick(names.size())];
    // A room removed is joined by its last id.
    int16_t room = -1;
    std::string password = "key";
    for (const peers::ChatGroupInfo& group : chat_->Groups()) {
      if (RoomName(group.id) == name) password = std::string(group.password.begin(), group.password.end());
    }
    for (const auto& [id, named] : named_) {
      if (named == name) room = id;
    }
    if (create) password = Pick(2) == 0 ? "key" : "";
    if (!create && Pick(4) == 0) password = "wrong";
    const RoomRequest request{create, name.c_str(), password.empty() ? nullptr : password.c_str()};

    const size_t sent = chat_->ReceivedCount(Code(request)) + 1;
    walk += std::string("\n  ") + (create ? "create " : "join ") + name + " with \"" + password + "\", answered " +
            ScriptAnswer(Code(request));
    const int result = create ? Run(request) : Join(room, request.password);
    const std::vector<std::string> lines = lines_.TakeInterfaceLines();
    // The failure line, without its line end.
    walk += result == 1 ? ": ok" : ": " + (lines.empty() ? std::string("failed") : lines.back().substr(0, lines.back().find('\n')));
    ASSERT_TRUE(chat_->WaitForReceived(Code(request), sent)) << walk;
    Remember();
    if (result == 1) CheckToldOk(request, room);
    if (HasFailure()) {
      ADD_FAILURE() << walk;
      return;
    }
  }
  chat_->ReleaseHeld();
  EventsBefore(ann_);
  Remember();
  CheckSettled();
  if (HasFailure()) ADD_FAILURE() << walk << "\n  settled";
}

INSTANTIATE_TEST_SUITE_P(Seeds, RoomWalkTest, ::testing::Range<uint32_t>(1, 6));

}  // namespace
