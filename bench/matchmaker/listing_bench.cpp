// What one directory listing costs the library when the directory sends
// more than a listing may hold: the game list and the chat-server list
// against a loopback directory that answers them with the listing the
// arguments choose, each call's time and its peak heap. Built for each
// library. Listings: 10,000,000 entities of a type byte alone (a hostile
// flood), the most entities a listing may hold, and as many with a
// 160-character display name each (near the most bytes it may hold).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/matchmaker/heap_peak.h"
#include "bench/matchmaker/loopback_ads.h"
#include "bench/matchmaker/settle.h"
#include "kit/dir_get_op.h"
#include "tests/matchmaker/interface.h"
#include "tests/peers/dir_server.h"
#include "tests/peers/framed_server.h"

namespace {

constexpr char kProduct[] = "Duskhollow";
constexpr uint32_t kFlood = 10000000;
constexpr uint32_t kMost = QAVAPI::GetDirOp::kMaxListingEntries;
constexpr uint32_t kNameUnits = 160;
// Below the kit's 256,000-byte message.
constexpr size_t kReplyBytes = 250000;

struct Shape {
  uint32_t entities;
  uint32_t nameUnits;
};
constexpr Shape kShapes[] = {{kFlood, 0}, {kMost, 0}, {kMost, kNameUnits}};

// Answers the game list's and the chat-server list's queries with the
// listing of the current shape, every other query with an empty listing.
class HostileDirectory {
 public:
  HostileDirectory()
      : server_([this](peers::FramedConnection& connection, const peers::Bytes& body) {
          return Answer(connection, body);
        }) {}
  void SetShape(const Shape& shape) { shape_ = shape; }
  std::string Address() const { return server_.Address(); }

 private:
  static peers::WireWriter Header(bool last, uint32_t flags, uint16_t count) {
    peers::WireWriter out;
    out.U8(5).U16(2).U16(3).S16(0).U8(last ? 0x80 : 0x00).U32(flags).U16(count);
    return out;
  }

  bool Answer(peers::FramedConnection& connection, const peers::Bytes& body) {
    peers::DirRequest request = peers::DecodeDirRequest(body);
    if (request.path != u"/Duskhollow" && request.path != u"/DemoTitle") {
      return connection.Send(Header(true, request.flags, 0).Data());
    }
    // Services with a type byte, and a display name when the shape has one.
    const uint32_t flags = 0x12 | (shape_.nameUnits ? 0x20 : 0);
    const size_t entityBytes = 1 + (shape_.nameUnits ? 2 + 2 * shape_.nameUnits : 0);
    const uint32_t perReply = static_cast<uint32_t>(std::min<size_t>(0xFFFF, kReplyBytes / entityBytes));
    peers::WireWriter entity;
    entity.U8('S');
    if (shape_.nameUnits) entity.WStr2(std::u16string(shape_.nameUnits, u'n'));
    for (uint32_t sent = 0; sent < shape_.entities;) {
      uint32_t count = std::min(perReply, shape_.entities - sent);
      sent += count;
      peers::WireWriter out = Header(sent == shape_.entities, flags, static_cast<uint16_t>(count));
      for (uint32_t i = 0; i < count; ++i) out.Raw(entity.Data());
      // A client that has given up closes the connection.
      if (!connection.Send(out.Data())) return false;
    }
    return true;
  }

  Shape shape_ = kShapes[0];
  peers::FramedServer server_;
};

class Library {
 public:
  Library() {
    servers_ = directory_.Address();
    matchmaker_init_info info = {};
    info.product = kProduct;
    info.server_list = servers_.c_str();
    if (matchmaker_init(&info) != 1 || SettlePings() != 0) std::fprintf(stderr, "the library did not start\n");
  }
  ~Library() { matchmaker_exit(); }
  HostileDirectory& Directory() { return directory_; }

 private:
  LoopbackAds ads_;
  HostileDirectory directory_;
  std::string servers_;
};

// The call as the game makes it: Lobbylink's through the pings that take
// its result. The count listed, or -1.
template <typename Record>
int List(int (*get)(Record**, int*), int (*release)(Record*)) {
  Record* list = nullptr;
  int count = 0;
  int result = get(&list, &count);
#ifndef MM_TEST_LOBBYHUB
  if (result == 1 && SettlePings() != 0) result = 0;
#endif
  if (result != 1) count = -1;
  release(list);
  return count;
}

// Made on first use; ended by main.
Library* library = nullptr;

// range(0): 0 the game list, 1 the chat-server list; range(1): the shape.
void BM_ListingFromAHostileDirectory(benchmark::State& state) {
  if (!library) library = new Library;
  library->Directory().SetShape(kShapes[state.range(1)]);
  int listed = 0;
  long long peak = 0;
  for (auto _ : state) {
    long long before = heappeak::Restart();
    listed = state.range(0) == 0 ? List(matchmaker_gamelist_get, matchmaker_gamelist_free)
                                 : List(matchmaker_chatserver_list_get, matchmaker_chatserver_list_free);
    peak = std::max(peak, heappeak::peakBytes.load() - before);
  }
  state.counters["listed"] = listed;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_ListingFromAHostileDirectory)
    ->ArgNames({"list", "shape"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete library;
  return 0;
}
