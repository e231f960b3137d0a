// The game list of 50,000 hosted games against the emulated directory on
// loopback: the library's request-to-list time next to a raw directory
// client that sends the same query and walks the same replies, and the
// library's peak heap per listed game (the 280-byte record included). The
// directory runs in a child process, so its own heap stays out of the count.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/auth/ratio_reporter.h"
#include "bench/matchmaker/heap_peak.h"
#include "bench/matchmaker/loopback_ads.h"
#include "bench/matchmaker/settle.h"
#include "matchmaker/matchmaker.h"
#include "tests/peers/dir_server.h"

namespace {

constexpr int kGames = 50000;
// About as many as fit in one message of the kit (256,000 bytes).
constexpr int kGamesPerReply = 2000;
constexpr char kProduct[] = "Duskhollow";
constexpr char16_t kProductPath[] = u"/Duskhollow";

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The directory with the start-up entries and kGames games, served from a
// child process until the pipe closes; returns the child's address text.
std::string StartDirectory(pid_t* child) {
  int portPipe[2], stopPipe[2];
  if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) return "";
  *child = fork();
  if (*child == 0) {
    close(portPipe[0]);
    close(stopPipe[1]);
    peers::DirServer directory;
    directory.AddDirectory(u"/QuarnServers");
    directory.AddDirectory(u"/QuarnServers/Auth");
    directory.AddDirectory(kProductPath);
    for (int i = 0; i < kGames; ++i) {
      peers::DirItem game;
      std::u16string number = Wide(std::to_string(i));
      game.name = u"game";
      game.name += number;
      game.displayName = u"Game hosted by player ";
      game.displayName += number;
      game.netAddress = peers::DirServer::RawAddress(0x0A000000u + static_cast<uint32_t>(i), 6500);
      directory.AddService(kProductPath, game);
    }
    directory.SetEntitiesPerReply(kGamesPerReply);
    uint16_t port = directory.Port();
    if (write(portPipe[1], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) _exit(1);
    char byte;
    while (read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(portPipe[1]);
  close(stopPipe[0]);
  uint16_t port = 0;
  if (read(portPipe[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) return "";
  close(portPipe[0]);
  return "127.0.0.1:" + std::to_string(port);
}

class Service {
 public:
  Service() { address_ = StartDirectory(&child_); }
  ~Service() {
    matchmaker_exit();
    if (child_ > 0) {
      kill(child_, SIGTERM);
      waitpid(child_, nullptr, 0);
    }
  }
  bool Start() {
    if (address_.empty()) return false;
    matchmaker_init_info info = {};
    info.product = kProduct;
    info.server_list = address_.c_str();
    return matchmaker_init(&info) == 1 && SettlePings() == 0;
  }
  uint16_t Port() const { return static_cast<uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1))); }

 private:
  LoopbackAds ads_;
  pid_t child_ = -1;
  std::string address_;
};

// Made on first use, after the benchmark library has started no thread,
// so that the fork copies only this one; ended by main.
Service* service = nullptr;

Service& TheService() {
  if (!service) {
    service = new Service;
    if (!service->Start()) std::fprintf(stderr, "the library did not start\n");
  }
  return *service;
}

// One list through the interface: the count, or -1.
int ListGames() {
  matchmaker_game* games = nullptr;
  int count = 0;
  if (matchmaker_gamelist_get(&games, &count) != 1 || SettlePings() != 0) count = -1;
  matchmaker_gamelist_free(games);
  return count;
}

void BM_GameList(benchmark::State& state) {
  TheService();
  for (auto _ : state) {
    if (ListGames() != kGames) {
      state.SkipWithError("no game list");
      break;
    }
  }
  // Peak heap of one more list, above what the process held before it.
  long long before = heappeak::Restart();
  ListGames();
  state.counters["peak_bytes_per_game"] = static_cast<double>(heappeak::peakBytes.load() - before) / kGames;
  state.counters["per_game"] =
      benchmark::Counter(kGames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GameList)->Unit(benchmark::kMillisecond)->UseRealTime();

// The raw client: a connection per listing as the library makes, the
// query the library sends, each framed reply read into one buffer and its
// entities walked field by field.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }

  // Games listed, or -1.
  int List(const std::vector<uint8_t>& query) {
    std::vector<uint8_t> frame(query.size() + 4);
    uint32_t total = static_cast<uint32_t>(frame.size());
    std::memcpy(frame.data(), &total, 4);
    std::memcpy(frame.data() + 4, query.data(), query.size());
    if (fd_ < 0 || !SendAll(frame)) return -1;
    int games = 0;
    for (;;) {
      uint32_t length = 0;
      if (!RecvAll(&length, 4) || length < 4) return -1;
      reply_.resize(length - 4);
      if (!RecvAll(reply_.data(), reply_.size())) return -1;
      bool last = false;
      int listed = Walk(&last);
      if (listed < 0) return -1;
      games += listed;
      if (last) return games;
    }
  }

 private:
  // Header, status, sequence, flags, count; then per entity the type byte,
  // path, name, address and display name of the game list's flags.
  int Walk(bool* last) {
    const uint8_t* p = reply_.data();
    const uint8_t* end = p + reply_.size();
    if (end - p < 14) return -1;
    *last = (p[7] & 0x80) != 0;
    uint16_t count = static_cast<uint16_t>(p[12] | (p[13] << 8));
    p += 14;
    int games = 0;
    for (uint16_t i = 0; i < count; ++i) {
      if (p >= end) return -1;
      bool service = *p++ == 'S';
      for (int field = 0; field < 4; ++field) {
        size_t length;
        if (field == 2) {
          if (p + 1 > end) return -1;
          length = *p++;
          if (length >= 6) address_ ^= p[2];
        } else {
          if (p + 2 > end) return -1;
          length = 2u * static_cast<uint16_t>(p[0] | (p[1] << 8));
          p += 2;
        }
        if (static_cast<size_t>(end - p) < length) return -1;
        p += length;
      }
      games += service ? 1 : 0;
    }
    return games;
  }
  bool SendAll(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0 && errno != EINTR) return false;
      if (n > 0) done += static_cast<size_t>(n);
    }
    return true;
  }
  bool RecvAll(void* data, size_t length) {
    auto* p = static_cast<uint8_t*>(data);
    while (length > 0) {
      ssize_t n = recv(fd_, p, length, 0);
      if (n == 0 || (n < 0 && errno != EINTR)) return false;
      if (n > 0) {
        p += n;
        length -= static_cast<size_t>(n);
      }
    }
    return true;
  }

  int fd_ = -1;
  std::vector<uint8_t> reply_;
  uint8_t address_ = 0;
};

// The game list's query as the directory decodes it: form 5, service 2,
// type 103, the flags, a reserved u16, the product's path and no data types.
std::vector<uint8_t> GameListQuery() {
  peers::WireWriter out;
  out.U8(5).U16(2).U16(103).U32(0x703003au).U16(0).WStr2(kProductPath).U16(0);
  return out.Data();
}

void BM_RawDirectoryClient(benchmark::State& state) {
  std::vector<uint8_t> query = GameListQuery();
  for (auto _ : state) {
    RawClient client(TheService().Port());
    if (client.List(query) != kGames) {
      state.SkipWithError("raw listing failed");
      break;
    }
  }
  state.counters["per_game"] =
      benchmark::Counter(kGames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RawDirectoryClient)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int result = qavbench::RunWithRatios(argc, argv, {{"BM_GameList/real_time", "BM_RawDirectoryClient/real_time"}});
  delete service;
  return result;
}
