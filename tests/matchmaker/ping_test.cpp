// matchmaker_ping's delivery of queued events, its idle path and shutdown
// with events still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/async_op.h"
#include "matchmaker/events.h"
#include "matchmaker/matchmaker.h"
#include "tests/matchmaker/service_fixture.h"

namespace {

// Guards g_calls: Record appends to it from the callbacks, and Calls copies it for the checks.
std::mutex g_mutex;
std::vector<std::string> g_calls;
// Switches telling OnChat what extra to do during a delivery; PingTest::SetUp clears all of them
// before each test.
bool g_exitInCallback = false;
bool g_pushInCallback = false;
bool g_pushFromThreadInCallback = false;
// Set by OnChat to whether the producer finished its push before the callback returned.
bool g_threadPushedDuringCallback = false;
std::thread g_producer;  // joined by the test once the callback has returned
// Set by the producer after its push; OnChat spins on it.
std::atomic<bool> g_producerPushed{false};

void Record(const std::string& call) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_calls.push_back(call);
}
void OnJoined(const char* name) { Record(std::string("joined ") + name); }
void OnLeft(const char* name) { Record(std::string("left ") + name); }
void OnChat(const char* name, const char* text) {
  Record(std::string("chat ") + name + ": " + text);
  // Exports from inside a callback: the event lock is not held here.
  if (g_pushInCallback) mm_push_event(MM_EVENT_EMOTE, "echo", "from a callback");
  // A kit thread that queues an event meanwhile must not wait for us.
  if (g_pushFromThreadInCallback) {
    // The thread is left running here and joined by the test once matchmaker_ping has returned.
    g_producer = std::thread([] {
      mm_push_event(MM_EVENT_EMOTE, "kit", "during a callback");
      g_producerPushed = true;
    });
    // If the event lock were held during the callback, the producer's push would block. The 30 s
    // deadline then ends the wait with g_threadPushedDuringCallback false instead of hanging the
    // test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_producerPushed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    g_threadPushedDuringCallback = g_producerPushed;
  }
  // Stops the library in the middle of a delivery; the test checks that no later event is
  // delivered after this.
  if (g_exitInCallback) matchmaker_exit();
}
void OnEmote(const char* name, const char* text) { Record(std::string("emote ") + name + ": " + text); }

class PingTest : public mmtest::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    g_calls.clear();
    g_exitInCallback = false;
    g_pushInCallback = false;
    g_pushFromThreadInCallback = false;
    g_threadPushedDuringCallback = false;
    g_producerPushed = false;
  }
  // Starts the library with the recording callbacks, leaving on_chat null unless withChat. It
  // settles and discards the start-up lines so each test sees only its own, and returns
  // matchmaker_init's result.
  int StartWithCallbacks(bool withChat) {
    std::string servers = DirAddress();
    matchmaker_init_info info = {};
    info.product = mmtest::kProduct;
    info.server_list = servers.c_str();
    info.on_member_joined = OnJoined;
    info.on_member_left = OnLeft;
    info.on_chat = withChat ? OnChat : nullptr;
    info.on_emote = OnEmote;
    int started = matchmaker_init(&info);
    Settle();
    lines_.Take();
    return started;
  }
  // Returns a copy taken under the lock, so the comparisons never read the vector while a callback
  // appends.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_calls;
  }
};

// Events are held until matchmaker_ping, delivered in push order, and never repeated by a later
// ping.
TEST_F(PingTest, EventsReachTheCallbacksOldestFirst) {
  ASSERT_EQ(1, StartWithCallbacks(true));
  mm_push_event(MM_EVENT_JOINED, "ann", "");
  mm_push_event(MM_EVENT_CHAT, "ann", "hello");
  mm_push_event(MM_EVENT_EMOTE, "bob", "waves");
  mm_push_event(MM_EVENT_LEFT, "ann", "");
  EXPECT_TRUE(Calls().empty()) << "only matchmaker_ping delivers";
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ((std::vector<std::string>{"joined ann", "chat ann: hello", "emote bob: waves", "left ann"}), Calls());
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(4u, Calls().size()) << "each event once";
}

// With on_chat null the chat event is dropped silently. Type 7 matches no callback and produces
// one interface line, and the join queued after both still arrives.
TEST_F(PingTest, NullCallbackIsSkippedAndUnknownTypeIsReported) {
  ASSERT_EQ(1, StartWithCallbacks(false));
  mm_push_event(MM_EVENT_CHAT, "ann", "nobody listens");
  mm_push_event(7, "ann", "");
  mm_push_event(MM_EVENT_JOINED, "bob", "");
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(std::vector<std::string>{"joined bob"}, Calls());
  EXPECT_EQ(std::vector<std::string>{"MM: Error unknown event type 7.\n"}, lines_.TakeInterfaceLines());
}

// A 40-character name arrives as 19 characters and a 3000-character text as 1023.
TEST_F(PingTest, LongTextsAreCutToTheFields) {
  ASSERT_EQ(1, StartWithCallbacks(true));
  mm_push_event(MM_EVENT_CHAT, std::string(40, 'n').c_str(), std::string(3000, 't').c_str());
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(std::vector<std::string>{"chat " + std::string(19, 'n') + ": " + std::string(1023, 't')}, Calls());
}

// The lengths sit around 8, 32 and the 1023 limit. Odd lengths go as emotes and even ones as
// chats, so both kinds run. Each character depends on length and position (length 7 gives
// "hijklmn"), so a shifted or swapped copy would differ. The joined event's 50-character text is
// ignored by OnJoined.
TEST_F(PingTest, TextsOfEveryLengthArriveWholeAndInOrder) {
  ASSERT_EQ(1, StartWithCallbacks(true));
  const size_t lengths[] = {0, 1, 7, 8, 9, 31, 32, 33, 255, 1022, 1023};
  std::vector<std::string> expected;
  for (size_t length : lengths) {
    std::string name = "n" + std::to_string(length);
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + (i + length) % 26);
    mm_push_event(length % 2 ? MM_EVENT_EMOTE : MM_EVENT_CHAT, name.c_str(), text.c_str());
    expected.push_back((length % 2 ? "emote " : "chat ") + name + ": " + text);
  }
  mm_push_event(MM_EVENT_JOINED, std::string(19, 'j').c_str(), std::string(50, 'x').c_str());
  expected.push_back("joined " + std::string(19, 'j'));
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(expected, Calls());
}

// An event queued by a callback is not delivered in the same ping: the first ping gives only the
// chat, and the second gives the echo.
TEST_F(PingTest, CallbackMayQueueAnotherEvent) {
  ASSERT_EQ(1, StartWithCallbacks(true));
  g_pushInCallback = true;
  mm_push_event(MM_EVENT_CHAT, "ann", "hi");
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(std::vector<std::string>{"chat ann: hi"}, Calls());
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ((std::vector<std::string>{"chat ann: hi", "emote echo: from a callback"}), Calls());
}

// OnChat waits for another thread's push; the push completing shows ping calls back without
// holding the event lock.
TEST_F(PingTest, CallbacksRunWithoutTheEventLock) {
  ASSERT_EQ(1, StartWithCallbacks(true));
  g_pushFromThreadInCallback = true;
  mm_push_event(MM_EVENT_CHAT, "ann", "hi");
  EXPECT_EQ(0, matchmaker_ping());
  ASSERT_TRUE(g_producer.joinable());
  g_producer.join();
  EXPECT_TRUE(g_threadPushedDuringCallback);
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ((std::vector<std::string>{"chat ann: hi", "emote kit: during a callback"}), Calls());
}

// Exiting inside the callback ends the delivery: bob's join is never delivered and the library
// reports itself inactive.
TEST_F(PingTest, CallbackMayStopTheLibrary) {
  ASSERT_EQ(1, StartWithCallbacks(true));
  g_exitInCallback = true;
  mm_push_event(MM_EVENT_CHAT, "ann", "bye");
  mm_push_event(MM_EVENT_JOINED, "bob", "");
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(std::vector<std::string>{"chat ann: bye"}, Calls());
  EXPECT_EQ(0, matchmaker_is_active());
}

// Exit discards the ten queued events without any callback, and a fresh start begins with an empty
// queue.
TEST_F(PingTest, ExitFreesQueuedEventsWithoutCallbacks) {
  ASSERT_EQ(1, StartWithCallbacks(true));
  for (int i = 0; i < 10; ++i) mm_push_event(MM_EVENT_CHAT, "ann", "queued");
  matchmaker_exit();
  EXPECT_TRUE(Calls().empty());
  ASSERT_EQ(1, StartWithCallbacks(true));
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_TRUE(Calls().empty()) << "events of the first run reached the second";
}

// Counts how many times QueueEventOnCompletion has run.
std::atomic<int> g_killedCompletions{0};

// Stands in for a chat completion: it queues an event when its operation ends.
void QueueEventOnCompletion(QAVAPI::SmartPtr<QAVAPI::AsyncOp>) {
  mm_push_event(MM_EVENT_CHAT, "late", "from a completion");
  ++g_killedCompletions;
}

// The 600000 ms limit leaves only the stop to end the operation. Its completion then pushes an
// event during matchmaker_exit, which must not reach the next run.
TEST_F(PingTest, CompletionsDeliveredAtExitFindTheEventList) {
  ASSERT_EQ(1, StartWithCallbacks(true));
  QAVAPI::SmartPtr<QAVAPI::AsyncOp> op = new QAVAPI::AsyncOp();
  op->SetCompletion(new QAVAPI::FunctionCompletion(QueueEventOnCompletion));
  g_killedCompletions = 0;
  op->RunAsync(600000);
  matchmaker_exit();  // stopping the kit kills the operation and delivers its completion
  EXPECT_EQ(1, g_killedCompletions.load());
  EXPECT_EQ(QAVAPI::QS_Killed, op->GetStatus());
  ASSERT_EQ(1, StartWithCallbacks(true));
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_TRUE(Calls().empty()) << "an event queued during the stop reached the next run";
}

// Pings while another thread pushes 500 events, until all have arrived or 60 s pass. After the
// join, one more ping takes anything left, and the numbers must come in order.
TEST_F(PingTest, EventsFromAnotherThreadArriveInOrder) {
  ASSERT_EQ(1, StartWithCallbacks(true));
  constexpr int kEvents = 500;
  std::thread producer([] {
    for (int i = 0; i < kEvents; ++i) mm_push_event(MM_EVENT_CHAT, "p", std::to_string(i).c_str());
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Calls().size() < kEvents && std::chrono::steady_clock::now() < deadline) matchmaker_ping();
  producer.join();
  matchmaker_ping();
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(static_cast<size_t>(kEvents), calls.size());
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ("chat p: " + std::to_string(i), calls[i]);
}

TEST_F(PingTest, IdlePingDoesNotSleep) {
  ASSERT_EQ(1, StartWithCallbacks(true));
  // Sleeping 5 ms each, 400 calls would take at least two seconds.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 400; ++i) ASSERT_EQ(0, matchmaker_ping());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A push made before init is dropped, not kept for the first run.
TEST_F(PingTest, PushWhileStoppedIsDropped) {
  mm_push_event(MM_EVENT_CHAT, "ann", "nobody runs");
  ASSERT_EQ(1, StartWithCallbacks(true));
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
