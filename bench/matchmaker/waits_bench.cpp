// How long the game waits on each library for what only the service or the
// library's own threads decide: start-up, a chat-server join and a room join
// (Lobbyhub against Lobbylink's request-to-result time, in the same run),
// and matchmaker_exit after a login (both libraries, against the 2 ms goal).
// Both libraries are loaded side by side: they export the same names.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/auth/ratio_reporter.h"
#include "matchmaker/matchmaker_records.h"
#include "tests/peers/auth_server.h"
#include "tests/peers/chat_server.h"
#include "tests/peers/dir_server.h"
#include "tests/platform_store/scratch.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reported as the goal_ms counter (0.002 s × 1000 = 2) beside longest_ms in BM_ExitAfterLogin;
// nothing compares the two, so a slow exit still passes.
constexpr double kExitGoalSeconds = 0.002;

// The exports both libraries share, looked up in one of them.
struct Library {
  // True for Lobbyhub. Finish reads it to skip the settling pings, because that library's call
  // already carries the request's result.
  bool hub = false;
  int (*init)(const matchmaker_init_info*) = nullptr;
  void (*exit)() = nullptr;
  int (*ping)() = nullptr;
  int (*login)(const char*, const char*) = nullptr;
  int (*chatserverJoin)(const matchmaker_chatserver*) = nullptr;
  int (*chatroomJoin)(const matchmaker_chatroom*, const char*) = nullptr;

  // Casts the dlsym result to the pointer type of the field it fills, so one template serves all
  // six exports; false when the name is not exported.
  template <typename F>
  static bool Find(void* handle, const char* name, F* function) {
    *function = reinterpret_cast<F>(dlsym(handle, name));
    return *function != nullptr;
  }

  static Library* Load(const char* path, bool hub) {
    // RTLD_LOCAL keeps each library's symbols out of the global namespace, so two libraries
    // exporting the same names can be open at once. RTLD_NOW resolves everything here, so an
    // unresolved dependency fails the load rather than a later call.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    auto* library = new Library();
    library->hub = hub;
    // The && chain stops at the first export that is missing, and any missing one makes the whole
    // load fail.
    bool found = Find(handle, "matchmaker_init", &library->init) && Find(handle, "matchmaker_exit", &library->exit) &&
                 Find(handle, "matchmaker_ping", &library->ping) && Find(handle, "matchmaker_login", &library->login) &&
                 Find(handle, "matchmaker_chatserver_join", &library->chatserverJoin) &&
                 Find(handle, "matchmaker_chatroom_join", &library->chatroomJoin);
    // A library lacking any export comes back as null, which Pick turns into a skipped benchmark.
    if (!found) {
      delete library;
      return nullptr;
    }
    return library;
  }

  // Pings until the request queue holds nothing pending; the last result.
  int Settle() const {
    int result;
    do {
      result = ping();
    } while (result == 2);
    return result;
  }
};

// The function-local static loads each library at most once per process, on first use, and keeps
// it loaded. A failed load stays null for every later call.
Library* Link() {
  static Library* library = Library::Load(MM_LOBBYLINK_PATH, false);
  return library;
}

Library* Hub() {
  static Library* library = Library::Load(MM_LOBBYHUB_PATH, true);
  return library;
}

// The service on loopback. The libraries read their settings from the
// environment (each carries its own copy of the settings).
class Service {
 public:
  // Members are built in declaration order, so registry_ exists before its path is used here. The
  // overwrite flag 1 replaces any value already in the environment.
  Service() {
    setenv("QAV_AD_SERVER", "127.0.0.1:9", 1);
    setenv("QAV_REGISTRY", (registry_.path() + "/registry.reg").c_str(), 1);
    directory_.AddDirectory(u"/QuarnServers");
    directory_.AddDirectory(u"/QuarnServers/Auth");
    directory_.AddDirectory(u"/Duskhollow");
    auth_.AddAccount(u"player", u"secret");
    // The auth service is listed under the directory's Auth entry with auth_'s port, so a login
    // reaches auth_ on loopback.
    directory_.AddService(u"/QuarnServers/Auth", peers::DirServer::LoopbackService(u"Auth1", auth_.Port()));
    room_ = chat_.AddGroup(u"Hall");
    // Kept as a member so the c_str() handed to init in Start stays valid for as long as the
    // Service lives.
    servers_ = directory_.Address();
  }
  ~Service() {
    unsetenv("QAV_AD_SERVER");
    unsetenv("QAV_REGISTRY");
  }

  bool Start(const Library& library) const {
    matchmaker_init_info info = {};
    info.product = "Duskhollow";
    info.server_list = servers_.c_str();
    // The && short-circuits: when init does not return 1, no pings are sent. Settling makes
    // Start's time include the library's start-up requests, not just the call.
    return library.init(&info) == 1 && library.Settle() == 0;
  }
  bool LogIn(const Library& library) const { return library.login("player", "secret") == 1 && library.Settle() == 0; }

  matchmaker_chatserver ChatServer() const {
    matchmaker_chatserver server = {};
    std::string address = chat_.Address();
    // The struct is zeroed and at most size − 1 bytes are copied, so the text always ends in a
    // terminator; a longer address is cut short.
    std::strncpy(server.address_text, address.c_str(), sizeof server.address_text - 1);
    return server;
  }
  matchmaker_chatroom Room() const {
    matchmaker_chatroom room = {};
    room.group_id = static_cast<uint16_t>(room_);
    return room;
  }

 private:
  scratch::Folder registry_;
  peers::AuthServer auth_;
  peers::ChatServer chat_;
  peers::DirServer directory_;
  std::string servers_;
  int16_t room_ = 0;
};

// range(0) picks the library: 1 is Lobbyhub and 0 is Lobbylink.
Library* Pick(benchmark::State& state) {
  Library* library = state.range(0) == 1 ? Hub() : Link();
  if (library == nullptr) state.SkipWithError("the library did not load");
  return library;
}

// A request of Lobbylink is timed to the ping that hands its result over;
// Lobbyhub's call returns the result itself.
bool Finish(const Library& library, int started) { return started == 1 && (library.hub || library.Settle() == 0); }

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Each iteration times one start and then exits outside the timed span, so every start begins from
// an exited library. exit also runs when the start failed.
void BM_Startup(benchmark::State& state) {
  Library* library = Pick(state);
  if (library == nullptr) return;
  Service service;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    bool started = service.Start(*library);
    state.SetIterationTime(Seconds(start));
    library->exit();
    if (!started) state.SkipWithError("the library did not start");
  }
}

void BM_ExitAfterLogin(benchmark::State& state) {
  Library* library = Pick(state);
  if (library == nullptr) return;
  Service service;
  double longest = 0;
  for (auto _ : state) {
    // The start and login are repeated untimed in every iteration, because each iteration's exit
    // ends the session. Only the exit itself is timed.
    if (!service.Start(*library) || !service.LogIn(*library)) {
      state.SkipWithError("the login failed");
      library->exit();
      break;
    }
    Clock::time_point start = Clock::now();
    library->exit();
    double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    longest = std::max(longest, seconds);
  }
  state.counters["goal_ms"] = kExitGoalSeconds * 1000;
  state.counters["longest_ms"] = longest * 1000;
}

void BM_ChatServerJoin(benchmark::State& state) {
  Library* library = Pick(state);
  if (library == nullptr) return;
  Service service;
  // One login serves every iteration: the join is then repeated against the same chat server.
  if (!service.Start(*library) || !service.LogIn(*library)) {
    state.SkipWithError("the login failed");
    library->exit();
    return;
  }
  matchmaker_chatserver server = service.ChatServer();
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    bool joined = Finish(*library, library->chatserverJoin(&server));
    state.SetIterationTime(Seconds(start));
    if (!joined) state.SkipWithError("the join failed");
  }
  library->exit();
}

// Each join leaves the room of the one before, so every one does the same.
void BM_RoomJoin(benchmark::State& state) {
  Library* library = Pick(state);
  if (library == nullptr) return;
  Service service;
  matchmaker_chatserver server = service.ChatServer();
  if (!service.Start(*library) || !service.LogIn(*library) ||
      !Finish(*library, library->chatserverJoin(&server))) {
    state.SkipWithError("the chat-server join failed");
    library->exit();
    return;
  }
  matchmaker_chatroom room = service.Room();
  double longest = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    // An empty string is passed as the room password.
    bool joined = Finish(*library, library->chatroomJoin(&room, ""));
    double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    longest = std::max(longest, seconds);
    if (!joined) state.SkipWithError("the room join failed");
  }
  state.counters["longest_ms"] = longest * 1000;
  library->exit();
}

// Argument 0 is Lobbylink, 1 Lobbyhub.
void Both(benchmark::internal::Benchmark* bench) {
  // ArgName makes names such as BM_Startup/hub:1. With UseManualTime, the times reported are those
  // given to SetIterationTime, not the loop's own.
  bench->ArgName("hub")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}
// The fixed iteration counts become part of each benchmark's name, so main's name pairs must
// change along with them.
BENCHMARK(BM_Startup)->Apply(Both)->Iterations(30);
BENCHMARK(BM_ExitAfterLogin)->Apply(Both)->Iterations(30);
BENCHMARK(BM_ChatServerJoin)->Apply(Both)->Iterations(30);
BENCHMARK(BM_RoomJoin)->Apply(Both)->Iterations(100);

}  // namespace

// Each pair names a Lobbyhub run and then the matching Lobbylink run. The strings must match the
// generated names exactly, including iterations and manual_time. BM_ExitAfterLogin is not paired.
int main(int argc, char** argv) {
  return qavbench::RunWithRatios(argc, argv,
                                 {{"BM_Startup/hub:1/iterations:30/manual_time",
                                   "BM_Startup/hub:0/iterations:30/manual_time"},
                                  {"BM_ChatServerJoin/hub:1/iterations:30/manual_time",
                                   "BM_ChatServerJoin/hub:0/iterations:30/manual_time"},
                                  {"BM_RoomJoin/hub:1/iterations:100/manual_time",
                                   "BM_RoomJoin/hub:0/iterations:100/manual_time"}});
}
