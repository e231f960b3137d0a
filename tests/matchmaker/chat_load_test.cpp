// Chat under load: floods of lines in both directions, many joins and
// leaves of a chat server, and shutdown in the middle of chat. Nothing may
// be lost or doubled, the game must not stall, and the library must not
// keep memory, threads or descriptors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "matchmaker/matchmaker.h"
#include "tests/matchmaker/chat_fixture.h"
#include "tests/matchmaker/process_usage.h"
#include "tests/peers/chat_wire.h"
#include "tests/peers/framed_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sanitizers slow the emulated server's encryption tenfold and more: the
// floods are smaller there, the checks the same.
constexpr int kFloodLines = mmtest::kMeasuresMemory ? 20000 : 6000;
constexpr int kSentLines = mmtest::kMeasuresMemory ? 5000 : 2000;
constexpr int kPlayers = 3;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Checks every line of a flood as it reaches the game: each player's
// lines once each, in the order sent.
class FloodCheck {
 public:
  void Expect(const std::string& name) { next_[name] = 0; }
  void Line(const char* name, const char* text) {
    auto it = next_.find(name);
    if (it == next_.end() || !std::strstr(text, "flood line")) return;
    if (std::atoi(text) != it->second) ++faults_;
    ++it->second;
    ++lines_;
  }
  int Lines() const { return lines_.load(); }
  int Faults() const { return faults_.load(); }

 private:
  std::map<std::string, int> next_;
  std::atomic<int> lines_{0};
  std::atomic<int> faults_{0};
};

class ChatLoadTest : public mmtest::ChatTest {
 protected:
  void EnterRoom() {
    hall_ = chat_->AddGroup(u"Hall");
    ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
    ASSERT_NO_FATAL_FAILURE(JoinChatServer());
    ASSERT_NO_FATAL_FAILURE(JoinRoom(hall_));
  }
  // Players outside the room say lines into it (so the server keeps
  // nothing of them), every fifth one an emote; lines are numbered per
  // player from first.
  void Flood(const std::vector<uint16_t>& players, int perPlayer, int first = 0) {
    std::vector<std::thread> senders;
    for (uint16_t player : players) {
      senders.emplace_back([=] {
        for (int i = first; i < first + perPlayer; ++i) {
          std::u16string text = Wide(std::to_string(i) + " flood line");
          if (i % 5 == 4) chat_->PlayerEmote(player, hall_, text);
          else chat_->PlayerSay(player, hall_, text);
        }
      });
    }
    for (std::thread& sender : senders) sender.join();
  }
  // The game's loop until count lines have arrived: a ping every 16 ms,
  // or as fast as it can.
  bool PingForLines(const FloodCheck& check, int count, bool frames) {
    auto deadline = Clock::now() + std::chrono::seconds(300);
    while (check.Lines() < count && Clock::now() < deadline) {
      matchmaker_ping();
      if (frames) std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return check.Lines() >= count;
  }
  // Thread and descriptor counts come back to where they were at most; the
  // servers' own connection threads end a little after the client leaves,
  // and one may still have been ending when the counts were taken.
  void ExpectBackTo(int threads, int descriptors) {
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while ((mmtest::Threads() > threads || mmtest::OpenDescriptors() > descriptors) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LE(mmtest::Threads(), threads);
    EXPECT_LE(mmtest::OpenDescriptors(), descriptors);
  }

  int16_t hall_ = 0;
};

class ChatFloodTest : public ChatLoadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChatFloodTest, EveryLineOnceInOrderWithBoundedMemory) {
  const bool frames = GetParam();
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  std::vector<uint16_t> players;
  auto check = std::make_shared<FloodCheck>();
  for (int k = 0; k < kPlayers; ++k) {
    std::string name = "Flooder" + std::to_string(k);
    players.push_back(chat_->AddPlayer(Wide(name)));
    check->Expect(name);
  }
  mmtest::EventLog::Get().SetKeeping(false);
  mmtest::SetChatHook([check](const char* name, const char* text) { check->Line(name, text); });
  // A first wave warms the allocator up.
  const int warmUp = 500;
  Flood(players, warmUp);
  ASSERT_TRUE(PingForLines(*check, kPlayers * warmUp, frames));
  const long before = mmtest::ResidentKb();

  const int perPlayer = kFloodLines / kPlayers;
  std::thread flood([&] { Flood(players, perPlayer, warmUp); });
  bool all = PingForLines(*check, kPlayers * (warmUp + perPlayer), frames);
  flood.join();
  ASSERT_TRUE(all) << check->Lines() << " lines arrived";
  // A last marker proves nothing more was on its way.
  mmtest::EventLog::Get().SetKeeping(true);
  EXPECT_TRUE(EventsBefore(players[0]).empty());
  EXPECT_EQ(kPlayers * (warmUp + perPlayer), check->Lines());
  EXPECT_EQ(0, check->Faults()) << "lines lost, doubled or out of order";
  if (mmtest::kMeasuresMemory) {
    const long grown = mmtest::ResidentKb() - before;
    EXPECT_LT(grown, 8 * 1024) << "kB grown over the flood";
  }
}

INSTANTIATE_TEST_SUITE_P(GameLoop, ChatFloodTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "PingEvery16ms" : "TightPingLoop";
                         });

TEST_F(ChatLoadTest, SentLinesReachTheServerOnceInOrderAndAreNotKept) {
  // Echoed lines would wait as events until the next ping.
  chat_->SetEcho(false);
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  auto send = [](int from, int to) {
    for (int i = from; i < to; ++i) {
      ASSERT_EQ(1, matchmaker_chatroom_mesg(("sent line " + std::to_string(i)).c_str()));
      matchmaker_ping();
    }
  };
  auto check = [&](int from, int to) {
    ASSERT_TRUE(chat_->WaitForReceived(peers::chat::kSendChat, static_cast<size_t>(to - from), 300000));
    std::vector<mmtest::SentChat> sent = mmtest::SentChats(*chat_);
    chat_->ClearReceived();
    ASSERT_EQ(static_cast<size_t>(to - from), sent.size());
    for (int i = from; i < to; ++i) {
      ASSERT_EQ(Wide("sent line " + std::to_string(i)), sent[i - from].text);
    }
  };
  chat_->ClearReceived();
  send(0, 500);
  check(0, 500);
  const long before = mmtest::ResidentKb();
  send(500, 500 + kSentLines);
  check(500, 500 + kSentLines);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0u, chat_->ReceivedCount(peers::chat::kSendChat)) << "a line went twice";
  if (mmtest::kMeasuresMemory) {
    const long grown = mmtest::ResidentKb() - before;
    EXPECT_LT(grown, 2 * 1024) << "kB grown over the lines";
  }
}

TEST_F(ChatLoadTest, JoinsAndLeavesLeaveNothingBehind) {
  // A server that reads the client's hello and hangs up.
  peers::FramedServer cutter([](peers::FramedConnection&, const peers::Bytes&) { return false; }, 2);
  matchmaker_chatserver cut = {};
  std::string cutText = cutter.Address();
  std::strncpy(cut.address_text, cutText.c_str(), sizeof cut.address_text - 1);
  int16_t hall = chat_->AddGroup(u"Hall");
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  // One whole join first, so whatever the first chat connection starts
  // once is in the baseline.
  ASSERT_NO_FATAL_FAILURE(JoinChatServer());
  ASSERT_EQ(1, matchmaker_chatserver_leave());
  ASSERT_TRUE(chat_->WaitForOpenSessions(0));
  const int threads = mmtest::Threads();
  const int descriptors = mmtest::OpenDescriptors();

  matchmaker_chatserver good = ChatServerRecord();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(1, matchmaker_chatserver_join(i % 3 == 0 ? &cut : &good));
    for (int k = 0; k < i % 5; ++k) matchmaker_ping();
    ASSERT_EQ(1, matchmaker_chatserver_leave());
  }
  ASSERT_TRUE(PingUntil([] { return matchmaker_ping() == 0; }));
  ASSERT_TRUE(chat_->WaitForOpenSessions(0));
  ExpectBackTo(threads, descriptors);
  lines_.Take();

  ASSERT_NO_FATAL_FAILURE(JoinChatServer());
  ASSERT_NO_FATAL_FAILURE(JoinRoom(hall));
  EXPECT_TRUE(chat_->WaitForMember(hall, OwnId(), true));
}

// What runs when the game stops.
enum class Pending { kSilentHandshake, kFlood, kRoomJoin };

class ChatExitTest : public ChatLoadTest, public ::testing::WithParamInterface<Pending> {};

TEST_P(ChatExitTest, ExitIsQuickAndLeavesNothing) {
  // Reads the hello, never answers.
  peers::FramedServer silent([](peers::FramedConnection&, const peers::Bytes&) { return true; }, 2);
  hall_ = chat_->AddGroup(u"Hall");
  int16_t den = chat_->AddGroup(u"Den");
  uint16_t ann = chat_->AddPlayer(u"Ann");
  const int threads = mmtest::Threads();
  const int descriptors = mmtest::OpenDescriptors();

  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  std::atomic<bool> flooding{false};
  std::thread flood;
  switch (GetParam()) {
    case Pending::kSilentHandshake: {
      matchmaker_chatserver server = {};
      std::string text = silent.Address();
      std::strncpy(server.address_text, text.c_str(), sizeof server.address_text - 1);
      ASSERT_EQ(1, matchmaker_chatserver_join(&server));
      auto deadline = Clock::now() + std::chrono::seconds(60);
      while (silent.Accepted() == 0 && Clock::now() < deadline) matchmaker_ping();
      ASSERT_EQ(1, silent.Accepted());
      break;
    }
    case Pending::kFlood:
      ASSERT_NO_FATAL_FAILURE(JoinChatServer());
      ASSERT_NO_FATAL_FAILURE(JoinRoom(hall_));
      flooding = true;
      flood = std::thread([&] {
        while (flooding) chat_->PlayerSay(ann, hall_, u"flood line");
      });
      ASSERT_TRUE(PingForEvents(100));
      break;
    case Pending::kRoomJoin: {
      ASSERT_NO_FATAL_FAILURE(JoinChatServer());
      chat_->AddFault({peers::ChatFault::kSilence, peers::chat::kJoinGroup});
      chat_->ClearReceived();
      matchmaker_chatroom room = {};
      room.group_id = den;
      ASSERT_EQ(1, matchmaker_chatroom_join(&room, nullptr));
      ASSERT_TRUE(chat_->WaitForReceived(peers::chat::kJoinGroup, 1));
      EXPECT_EQ(2, matchmaker_ping());
      break;
    }
  }
  auto started = Clock::now();
  matchmaker_exit();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  flooding = false;
  if (flood.joinable()) flood.join();
  EXPECT_LT(took.count(), 3000) << "ms in matchmaker_exit";
  EXPECT_EQ(0, matchmaker_is_active());
  EXPECT_TRUE(chat_->WaitForOpenSessions(0));
  ExpectBackTo(threads, descriptors);

  // The process can start again.
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  matchmaker_exit();
  ExpectBackTo(threads, descriptors);
}

INSTANTIATE_TEST_SUITE_P(Pending, ChatExitTest,
                         ::testing::Values(Pending::kSilentHandshake, Pending::kFlood, Pending::kRoomJoin),
                         [](const ::testing::TestParamInfo<Pending>& info) {
                           switch (info.param) {
                             case Pending::kSilentHandshake:
                               return "SilentHandshake";
                             case Pending::kFlood:
                               return "Flood";
                             default:
                               return "RoomJoin";
                           }
                         });

}  // namespace
