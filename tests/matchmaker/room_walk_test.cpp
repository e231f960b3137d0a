// Random walks of room joins and creates, in either build, against a chat
// server that answers in order but some requests late, past the call
// limit, and some never, while it removes rooms. Each fault is counted and
// the walk goes on:
//   wrong: a request told ok has put the game in another room than it asked
//     for (unless the server has taken the player out of it since), or a
//     line goes elsewhere than the current room;
//   unlisted: once the events are read, after a request told ok and at the
//     end, the game's room is one the server does not list the player in;
//     ok-in-none, counted in it too: told ok, in no room, while the server
//     lists the player in a room of the request;
//   granted-failed: the server granted a request the game was told failed.
// Every fault fails the walk but a grant told it timed out whose reply went
// out a quarter of the call limit or more after the call (a busy machine
// may read it only once the limit has ended the request), and any grant
// past a bound. Each seed prints one summary line. QAV_WALK_SEEDS ("first-last", 1-5 by default) picks the seeds;
// QAV_WALK_BOUND_MS lowers the silence limit, and so the stand-ins' time,
// to that and lets late replies come up to twice it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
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

using Clock = std::chrono::steady_clock;

long Ms(Clock::duration span) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

constexpr int kSteps = 25;
// The call limit: a grant read late by a busy machine still fits in it.
constexpr int kLimitMs = 1000;
const char* const kNames[] = {"Hall", "Den", "Loft", "Attic", "Cellar"};
#ifdef MM_TEST_LOBBYHUB
constexpr char kLibrary[] = "lobbyhub";
#else
constexpr char kLibrary[] = "lobbylink";
#endif

// The knobs of a run by hand; error says what is wrong with them.
struct Knobs {
  uint32_t first = 1;
  uint32_t last = 5;
  uint32_t boundMs = 0;  // 0: within the stand-ins' time
  std::string error;
};

std::optional<uint32_t> Number(const std::string& text, uint32_t most) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const unsigned long value = std::stoul(text);
  if (value > most) return std::nullopt;
  return static_cast<uint32_t>(value);
}

const Knobs& TheKnobs() {
  static const Knobs knobs = [] {
    Knobs read;
    if (const char* seeds = std::getenv("QAV_WALK_SEEDS")) {
      const std::string text = seeds;
      const size_t dash = text.find('-');
      const std::optional<uint32_t> first = Number(text.substr(0, dash), 999999999);
      const std::optional<uint32_t> last =
          dash == std::string::npos ? std::nullopt : Number(text.substr(dash + 1), 999999999);
      // At most 100000 seeds a run: each is a test of its own.
      if (first && last && *first <= *last && *last - *first < 100000) {
        read.first = *first;
        read.last = *last;
      } else {
        read.error = "QAV_WALK_SEEDS is \"" + text + "\", not first-last of at most 100000 seeds";
      }
    }
    if (const char* bound = std::getenv("QAV_WALK_BOUND_MS")) {
      const std::optional<uint32_t> ms = Number(bound, 600000);
      if (ms && *ms > 0) {
        read.boundMs = *ms;
      } else {
        read.error = std::string("QAV_WALK_BOUND_MS is \"") + bound + "\", not a count of ms from 1 to 600000";
      }
    }
    return read;
  }();
  return knobs;
}

// Bad knobs keep the default seeds, each of which fails saying why.
std::vector<uint32_t> WalkSeeds() {
  const Knobs& knobs = TheKnobs();
  const uint32_t first = knobs.error.empty() ? knobs.first : 1, last = knobs.error.empty() ? knobs.last : 5;
  std::vector<uint32_t> seeds;
  for (uint32_t seed = first; seed <= last; ++seed) seeds.push_back(seed);
  return seeds;
}

enum class Fault { kWrong, kUnlisted, kOkInNone, kGrantedFailed };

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
  // A room of the request (any room of the created name, the joined id)
  // that the server lists the player in; -1 when none.
  int16_t ListedRoomOf(const RoomRequest& request, int16_t joined) {
    if (!request.create) return Lists(joined) ? joined : -1;
    for (const auto& [id, named] : named_) {
      if (named == request.room && Lists(id)) return id;
    }
    return -1;
  }
  std::string Describe(int16_t room) {
    const auto named = named_.find(room);
    return "room " + std::to_string(room) + (named != named_.end() ? " (" + named->second + ")" : std::string());
  }

  // A fault; unless fails, it is only counted and printed.
  void Found(Fault fault, const std::string& what, bool fails = true) {
    static const char* const kKinds[] = {"wrong", "unlisted", "ok-in-none", "granted-failed"};
    switch (fault) {
      case Fault::kWrong:
        ++wrong_;
        break;
      case Fault::kOkInNone:
        ++okInNone_;
        ++unlisted_;
        break;
      case Fault::kUnlisted:
        ++unlisted_;
        break;
      case Fault::kGrantedFailed:
        ++grantedFailed_;
        break;
    }
    failing_ = failing_ || fails;
    const std::string line =
        std::string(kKinds[static_cast<int>(fault)]) + ": " + what + (fails ? "" : " (counted only)");
    walk_ += "\n      ! " + line;
    std::cout << "fault " << kLibrary << " seed " << GetParam() << " step " << steps_ << " " << line << std::endl;
  }

  // How the server answers the next request: at once, late (maybe past
  // the call limit, or past the stand-ins' time under a bound), or never.
  // A reply also waits behind the late ones before it, which the answer
  // tells.
  std::string ScriptAnswer(uint8_t code) {
    const Clock::time_point now = Clock::now();
    const uint32_t kind = Pick(20);
    if (kind >= 19) {
      chat_->AddFault({ChatFault::kSilence, code});
      return "never";
    }
    std::string answer = "at once";
    int delayMs = 0;
    if (kind >= 14) {
      const uint32_t boundMs = TheKnobs().boundMs;
      peers::ChatFaultStep step{ChatFault::kDelay, code};
      step.delayMs = delayMs = static_cast<int>(Pick(2 * (boundMs != 0 ? boundMs : kLimitMs)));
      chat_->AddFault(step);
      answer = "late by " + std::to_string(delayMs) + " ms";
    }
    const Clock::time_point due = now + std::chrono::milliseconds(delayMs);
    if (lateUntil_ > due) answer += " behind a late reply, ~" + std::to_string(Ms(lateUntil_ - now)) + " ms";
    lateUntil_ = std::max(lateUntil_, due);
    return answer;
  }

  // How a line misses the current room; empty when it goes there.
  std::string Misrouted(int current, const std::vector<int16_t>& line) {
    if (current == -1) return line.empty() ? "" : "a line goes to " + Describe(line.front()) + " outside any room";
    if (line.empty()) return "a line is refused in a room";
    if (line.size() > 1) return "a line goes to " + std::to_string(line.size()) + " rooms";
    if (Seen(line.front()) != current) {
      return "a line goes to " + Describe(line.front()) + ", elsewhere than the current room " +
             std::to_string(current);
    }
    return "";
  }

  // Lines go to the current room, which the server lists the player in.
  // Whether the game is in a room.
  bool CheckWhereLinesGo() {
    const int current = CurrentRoom();
    const std::vector<int16_t> line = LineRecipients();
    const std::string misrouted = Misrouted(current, line);
    if (!misrouted.empty()) Found(Fault::kWrong, misrouted);
    if (current == -1) return false;
    // Lobbyhub tells no room, only where lines go.
    const int16_t room = current >= 0 ? static_cast<int16_t>(current) : line.size() == 1 ? line.front() : -1;
    if (room != -1 && !Lists(room)) {
      Found(Fault::kUnlisted, "in " + Describe(room) + ", which the server does not list the player in");
    }
    return true;
  }

  // A request told ok: the game is in the room asked for (the created
  // room's name, the joined room's id); once the events are read, it is in
  // a room the server lists the player in, or in none only when the server
  // no longer lists the player in a room of the request.
  void CheckToldOk(const RoomRequest& request, int16_t joined) {
    const int current = CurrentRoom();
    const std::vector<int16_t> line = LineRecipients();
    // A removal read between the two looks refuses the line before it has
    // taken the game out of the room: the look once it is read tells.
    const std::string misrouted = current != -1 && line.empty() ? "" : Misrouted(current, line);
    if (misrouted.empty() && current != -1 && !line.empty()) {
      if (request.create ? named_[line.front()] != request.room : line.front() != joined) {
        Found(Fault::kWrong, std::string(request.create ? "a create" : "a join") + " ends in " +
                                 Describe(line.front()));
      }
    }
    EventsBefore(ann_);
    Remember();
    const int wrong = wrong_;
    const bool in = CheckWhereLinesGo();
    // Counted once when the look after the events sees it too.
    if (!misrouted.empty() && wrong_ == wrong) Found(Fault::kWrong, misrouted + ", right after the request");
    if (in) return;
    const int16_t listed = ListedRoomOf(request, joined);
    if (listed != -1) {
      Found(Fault::kOkInNone, "told ok, in no room, while the server lists the player in " + Describe(listed));
    }
  }

  std::mt19937 rng_;
  Clock::time_point lateUntil_;  // when the latest late reply is due
  std::map<int16_t, std::string> named_;
  std::string walk_;
  int steps_ = 0;
  int wrong_ = 0, unlisted_ = 0, okInNone_ = 0, grantedFailed_ = 0;
  bool failing_ = false;
};

TEST_P(RoomWalkTest, TheGameIsOnlyInRoomsItWasToldItJoined) {
  const Knobs& knobs = TheKnobs();
  ASSERT_TRUE(knobs.error.empty()) << knobs.error;
  const uint32_t seed = GetParam();
  rng_.seed(seed);
  const std::string bound = knobs.boundMs != 0 ? std::to_string(knobs.boundMs) : "none";
  walk_ = "seed " + std::to_string(seed) + ", bound " + bound + ":";
  platform::SetSettingOverride("QAV_CALL_LIMIT_MS", std::to_string(kLimitMs));
  if (knobs.boundMs != 0) platform::SetSettingOverride("QAV_SILENCE_LIMIT_MS", std::to_string(knobs.boundMs));
  bool lost = false;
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
      walk_ += "\n  " + std::to_string(++steps_) + ". the server removes " + name;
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
    const std::string answer = ScriptAnswer(Code(request));
    walk_ += "\n  " + std::to_string(++steps_) + ". " + (create ? "create " : "join ") + name + " with \"" + password +
             "\", answered " + answer;
    const Clock::time_point asked = Clock::now();
    const int result = create ? Run(request) : Join(room, request.password);
    const std::vector<std::string> lines = lines_.TakeInterfaceLines();
    // The failure line, without its line end.
    const std::string told =
        result == 1 ? "ok" : lines.empty() ? std::string("failed") : lines.back().substr(0, lines.back().find('\n'));
    walk_ += ": " + told;
    if (!chat_->WaitForReceived(Code(request), sent)) {
      ADD_FAILURE() << "the request never reached the server";
      failing_ = lost = true;
      break;
    }
    // Decided on receipt, however late the reply goes.
    const peers::ChatReceived received = chat_->NthReceived(Code(request), sent);
    const std::optional<int16_t>& decided = received.status;
    walk_ += decided ? " (server: " + (*decided == 0 ? std::string("granted") : std::to_string(*decided)) + ")"
                     : " (server: no answer)";
    Remember();
    if (result != 1 && decided == 0) {
      // A grant the call limit may have ended the request before is only
      // counted, and so is any past the stand-ins' time. When its reply
      // went is measured: on a busy machine the server's timing slips too.
      const bool timedOut = !lines.empty() && lines.back() == FailedLine(request, QAVAPI::QS_TimedOut);
      const std::optional<Clock::time_point>& replied = received.replied;
      const long wentMs = replied ? Ms(*replied - asked) : -1;
      const std::string went = replied ? "went at " + std::to_string(wentMs) + " ms" : "not gone yet";
      Found(Fault::kGrantedFailed, "granted, answered " + answer + " (" + went + "), told " + told,
            knobs.boundMs == 0 && (!timedOut || (replied && wentMs < kLimitMs / 4)));
    }
    if (result == 1) CheckToldOk(request, room);
  }
  if (!lost) {
    walk_ += "\n  settled";
    chat_->ReleaseHeld();
    EventsBefore(ann_);
    Remember();
    CheckWhereLinesGo();
  }
  std::cout << "walk " << kLibrary << " seed " << seed << " bound " << bound << ": wrong " << wrong_ << " unlisted "
            << unlisted_ << " ok-in-none " << okInNone_ << " granted-failed " << grantedFailed_ << " steps " << steps_
            << std::endl;
  if (failing_ || HasFailure()) {
    ADD_FAILURE() << walk_;
  } else if (grantedFailed_ != 0) {
    std::cout << walk_ << std::endl;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RoomWalkTest, ::testing::ValuesIn(WalkSeeds()),
                         [](const ::testing::TestParamInfo<uint32_t>& info) { return std::to_string(info.param); });

}  // namespace
