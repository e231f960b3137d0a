// Each request that Lobbyhub makes blocking, against the emulated service on
// loopback. Built twice: against Lobbyhub (the call itself) and against
// Lobbylink (the request and the pings that hand its result over), so the
// two programs' figures for one request compare directly.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/matchmaker/loopback_ads.h"
#include "bench/matchmaker/settle.h"
#include "platform/settings.h"
#include "tests/matchmaker/interface.h"
#include "tests/peers/auth_server.h"
#include "tests/peers/chat_server.h"
#include "tests/peers/dir_server.h"
#include "tests/peers/http_server.h"

namespace {

// Holds every emulator a request needs: a directory with eight games, an auth server registered in
// it, a chat server with one group and a web server serving two message-of-the-day files. The
// members start in declaration order.
class Service {
 public:
  Service() {
    directory_.AddDirectory(u"/QuarnServers");
    directory_.AddDirectory(u"/QuarnServers/Auth");
    directory_.AddDirectory(u"/Duskhollow");
    // Names g0 to g7 on ports 6000 to 6007; BM_GameList expects exactly these 8.
    for (int i = 0; i < 8; ++i) {
      peers::DirItem game;
      game.name = u"g" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      game.displayName = u"Hosted game";
      game.netAddress = peers::DirServer::RawAddress(0x7F000001u, static_cast<uint16_t>(6000 + i));
      directory_.AddService(u"/Duskhollow", game);
    }
    auth_.AddAccount(u"player", u"secret");
    directory_.AddService(u"/QuarnServers/Auth", peers::DirServer::LoopbackService(u"Auth1", auth_.Port()));
    chat_.AddGroup(u"Hall");
    web_.On("/motd/sys/motd.txt", httppeer::Reply(200, "0Welcome."));
    web_.On("/motd/duskhollow/motd.txt", httppeer::Reply(200, "0Season two."));
    // Cleared again in the destructor.
    platform::SetSettingOverride("QAV_WEB_HOST", web_.Host());
  }
  // servers_ is a member so the pointer placed in info stays valid after Start returns.
  bool Start() {
    servers_ = directory_.Address();
    matchmaker_init_info info = {};
    info.product = "Duskhollow";
    info.server_list = servers_.c_str();
    return matchmaker_init(&info) == 1 && SettlePings() == 0;
  }
  bool LogIn() { return matchmaker_login("player", "secret") == 1 && SettlePings() == 0; }
  // The struct is zeroed and strncpy copies at most size - 1 bytes, so the text stays terminated
  // even when truncated.
  matchmaker_chatserver ChatServer() const {
    matchmaker_chatserver server = {};
    std::string address = chat_.Address();
    std::strncpy(server.address_text, address.c_str(), sizeof server.address_text - 1);
    return server;
  }
  // The library exits in the body, before the members are destroyed, so the emulators are still
  // running while it shuts down.
  ~Service() {
    matchmaker_exit();
    platform::ClearSettingOverride("QAV_WEB_HOST");
  }

 private:
  LoopbackAds ads_;
  peers::AuthServer auth_;
  peers::ChatServer chat_;
  peers::DirServer directory_;
  httppeer::HttpServer web_;
  std::string servers_;
};

#ifdef MM_TEST_LOBBYHUB
// Lobbyhub build: each wrapper times the call alone.
int GameList(matchmaker_game** games, int* count) { return matchmaker_gamelist_get(games, count); }
int Motd(char* system, int systemSize, char* product, int productSize) {
  return matchmaker_motd_get(system, systemSize, product, productSize);
}
int Register(const matchmaker_game* game) { return matchmaker_register(game); }
int ChatJoin(const matchmaker_chatserver* server) { return matchmaker_chatserver_join(server); }
#else
// Lobbylink build: success needs the call to return 1 and SettlePings to return 0, so the pings
// that hand the result over are timed too.
int GameList(matchmaker_game** games, int* count) {
  return matchmaker_gamelist_get(games, count) == 1 && SettlePings() == 0 ? 1 : 0;
}
int Motd(char* system, int systemSize, char* product, int productSize) {
  return matchmaker_motd_get(system, systemSize, product, productSize) == 1 && SettlePings() == 0 ? 1 : 0;
}
int Register(const matchmaker_game* game) { return matchmaker_register(game) == 1 && SettlePings() == 0 ? 1 : 0; }
int ChatJoin(const matchmaker_chatserver* server) {
  return matchmaker_chatserver_join(server) == 1 && SettlePings() == 0 ? 1 : 0;
}
#endif

// Each benchmark gets its own Service, started (and logged in when logIn is set) before timing;
// the first failed request stops the loop.
template <typename Body>
void Run(benchmark::State& state, Body body, bool logIn = false) {
  Service service;
  if (!service.Start() || (logIn && !service.LogIn())) {
    state.SkipWithError("the library did not start");
    return;
  }
  for (auto _ : state) {
    if (!body(service)) {
      state.SkipWithError("the request failed");
      break;
    }
  }
}

void BM_GameList(benchmark::State& state) {
  Run(state, [](Service&) {
    matchmaker_game* games = nullptr;
    int count = 0;
    // The list is freed whether or not the count matched.
    int ok = GameList(&games, &count) && count == 8;
    matchmaker_gamelist_free(games);
    return ok;
  });
}
BENCHMARK(BM_GameList)->Unit(benchmark::kMillisecond);

void BM_Motd(benchmark::State& state) {
  Run(state, [](Service&) {
    char system[64];
    char product[64];
    return Motd(system, sizeof system, product, sizeof product);
  });
}
BENCHMARK(BM_Motd)->Unit(benchmark::kMillisecond);

void BM_Register(benchmark::State& state) {
  Run(state, [](Service&) {
    matchmaker_game game = {};
    std::strcpy(game.name, "Bench game");
    std::strcpy(game.address_text, "127.0.0.1:6500");
    return Register(&game);
  });
}
BENCHMARK(BM_Register)->Unit(benchmark::kMillisecond);

// Connect, authenticate, register and read the rooms; each join replaces
// the connection of the one before.
void BM_ChatJoin(benchmark::State& state) {
  // The trailing true makes Run log in first.
  Run(
      state,
      [](Service& service) {
        matchmaker_chatserver server = service.ChatServer();
        return ChatJoin(&server);
      },
      true);
}
BENCHMARK(BM_ChatJoin)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
