// The QAV online service for the demo, on loopback: the emulated directory,
// authentication, web, chat and ad servers in one program, with a demo
// account, a few hosted games, both messages of the day, a chat server with
// two rooms, where a few simulated players talk now and then, and an
// animated banner for the products "Duskhollow" and "TestProduct".
//
//   local_service [--ready-file PATH]
//   local_service --help
//
// Once every server listens it writes PATH: shell assignments of
// SERVER_LIST, the directory-server list to give the game, QAV_WEB_HOST,
// the web host setting, and QAV_AD_SERVER, the default ad server. It runs
// until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/regular_file.h"
#include "tests/peers/dir_server.h"
#include "tests/peers/http_server.h"
#include "tests/peers/auth_server.h"
#include "tests/peers/chat_server.h"
#include "tests/peers/local_ads.h"

namespace {

constexpr char kDemoUser[] = "demo";
constexpr char kDemoPassword[] = "demo-pass";
// A line from one of the players in the lobby every so often.
constexpr int kChatterIntervalMs = 1500;

peers::Bytes Loopback(uint16_t port) { return peers::DirServer::RawAddress(0x7F000001u, port); }

peers::DirItem Service(const std::u16string& name, const std::u16string& displayName, const peers::Bytes& address) {
  peers::DirItem item;
  item.name = name;
  item.displayName = displayName;
  item.netAddress = address;
  return item;
}

void Usage(FILE* out) { std::fprintf(out, "usage: local_service [--ready-file PATH]\n"); }

}  // namespace

int main(int argc, char** argv) {
  std::string readyFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--ready-file" && i + 1 < argc) {
      readyFile = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }

  // Blocked before any server thread starts, so every thread inherits it
  // and only sigwait below takes the signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Its key block is signed with the service key that the library trusts.
  peers::AuthServer auth;
  auth.AddAccount(u"demo", u"demo-pass");

  peers::DirServer directory;
  directory.AddDirectory(u"/QuarnServers");
  directory.AddService(u"/QuarnServers", Service(u"AuthServer", u"Login", Loopback(auth.Port())));
  directory.AddDirectory(u"/QuarnServers/Auth");
  directory.AddService(u"/QuarnServers/Auth", Service(u"Auth1", u"Login", Loopback(auth.Port())));
  directory.AddDirectory(u"/Duskhollow");
  // Hosted games are only listed, never contacted.
  directory.AddService(u"/Duskhollow", Service(u"g1", u"Ember Keep (4/8)", Loopback(6001)));
  directory.AddService(u"/Duskhollow", Service(u"g2", u"Saltmarsh duel", Loopback(6002)));
  directory.AddService(u"/Duskhollow", Service(u"g3", u"Newcomers welcome", Loopback(6003)));

  // Its certificate is signed by the same service key; players in the
  // lobby chat among themselves.
  peers::ChatServer chat;
  int16_t lobby = chat.AddGroup(u"Lobby");
  chat.AddGroup(u"Veterans");
  for (const char16_t* name : {u"Mira", u"Tobin", u"Esk"}) chat.PlayerJoin(chat.AddPlayer(name), lobby);
  chat.StartChatter(lobby, kChatterIntervalMs);
  directory.AddDirectory(u"/DemoTitle");
  directory.AddService(u"/DemoTitle", Service(u"Chat1", u"Duskhollow lobby", Loopback(chat.Port())));

  httppeer::HttpServer web;
  if (!web.Ok()) {
    std::fprintf(stderr, "local_service: the web server did not start\n");
    return 1;
  }
  // The first character of a message is its "new" marker.
  web.On("/motd/sys/motd.txt", httppeer::Reply(200, "0Welcome to the QAV online service (local demo)."));
  web.On("/motd/duskhollow/motd.txt", httppeer::Reply(200, "0Duskhollow: the spring ladder opens today."));

  // The default ad server is the web server; the ads come from their own.
  // Lobbyhub asks for the ads of "TestProduct" whatever the game names.
  LocalAds ads(web, {"Duskhollow", "TestProduct"});
  if (!ads.Ok()) std::fprintf(stderr, "local_service: no ad banner, the ad client will show nothing\n");

  std::string servers = directory.Address();
  std::printf("directory %s, web %s, login %s, chat %s, demo account %s / %s\n", servers.c_str(),
              web.Host().c_str(), ("127.0.0.1:" + std::to_string(auth.Port())).c_str(), chat.Address().c_str(),
              kDemoUser, kDemoPassword);
  std::fflush(stdout);
  if (!readyFile.empty()) {
    const std::string text = "SERVER_LIST='" + servers + "'\n" + "QAV_WEB_HOST='" + web.Host() + "'\n" +
                             "QAV_AD_SERVER='" + web.Host() + "'\n";
    // Appears whole or not at all for whoever waits for it, written to a
    // fresh temporary file, never through whatever lies beside it.
    struct stat written;
    int fd = platform::ReplaceFileWhole(readyFile, text, 0644, false, written);
    if (fd < 0) {
      std::perror("local_service: ready file");
      return 1;
    }
    close(fd);
  }

  int received = 0;
  sigwait(&stopSignals, &received);
  std::printf("local_service: stopping; %zu games registered in /Duskhollow\n",
              directory.Services(u"/Duskhollow").size());
  chat.Stop();
  directory.Stop();
  auth.Stop();
  return 0;
}
