// Directory client costs: parsing a 1,000-entity listing that comes in
// ten replies, and one directory query round trip on loopback against the
// emulated directory server in each driver (median and 99th percentile;
// the emulator starts a thread per connection, which the times include).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "kit/dir_get_op.h"
#include "kit/kit_core.h"
#include "platform/event.h"
#include "tests/peers/dir_server.h"
#include "tests/peers/peer_wire.h"

namespace {
using namespace QAVAPI;

// With 1,000 entities in 10 replies each reply carries 100; the division is integral, so a count
// that does not divide evenly would drop entities and fail the size check in BM_ParseListing1000.
constexpr int kEntities = 1000;
constexpr int kReplies = 10;
constexpr uint32_t kFlags = GetDirOp::kDefaultFlags | 0x200 | 0x400;

// Builds the i-th entity so every index gives a distinct name and address; for example i = 42
// gives "game42", "Game hosted by player 42" and port 6500. The digits are ASCII, so widening each
// char gives the UTF-16 text.
peers::DirItem GameService(int i) {
  peers::DirItem item;
  std::u16string number;
  for (char c : std::to_string(i)) number += static_cast<char16_t>(c);
  item.name = u"game" + number;
  item.displayName = u"Game hosted by player " + number;
  item.netAddress = peers::DirServer::RawAddress(0x0A000000 + static_cast<uint32_t>(i), 6500);
  item.dataObjects = {{"GameInfo", peers::Bytes(24, 7)}};
  return item;
}

// Reply r holds entities r*100 to r*100+99, so names stay unique across the listing; only the last
// reply sets 0x80 in its header byte.
std::vector<SmartPtr<ByteBuffer>> ListingReplies() {
  std::vector<SmartPtr<ByteBuffer>> replies;
  int perReply = kEntities / kReplies;
  for (int r = 0; r < kReplies; ++r) {
    peers::WireWriter out;
    out.U8(5).U16(2).U16(3).S16(0).U8(r == kReplies - 1 ? 0x80 : 0x00).U32(kFlags).U16(static_cast<uint16_t>(perReply));
    for (int i = 0; i < perReply; ++i) {
      peers::DirItem item = GameService(r * perReply + i);
      out.U8('S').WStr2(item.name).Buf1(item.netAddress).WStr2(item.displayName);
      // The count of 1 written here must match the single data object that follows it.
      out.U16(1).Str1(item.dataObjects[0].type).Buf2(item.dataObjects[0].data);
    }
    replies.push_back(new ByteBuffer(out.Data().data(), static_cast<uint32_t>(out.Data().size())));
  }
  return replies;
}

void BM_ParseListing1000(benchmark::State& state) {
  // Replies are built once, outside the timed loop, so only parsing is measured.
  std::vector<SmartPtr<ByteBuffer>> replies = ListingReplies();
  // No server context: this op is never sent and only parses the replies it is given.
  SmartPtr<GetDirOp> op = new GetDirOp(nullptr);
  for (auto _ : state) {
    // Reset before each pass; the check below expects exactly kEntities after one pass over all
    // replies.
    op->Reset();
    KitStatus status = QS_ServerReq_Recv;
    for (const SmartPtr<ByteBuffer>& reply : replies) {
      op->SetReply(reply);
      status = op->CheckResponse();
    }
    // Only the status after the last reply is tested; earlier replies return intermediate
    // statuses.
    if (status != QS_Success || op->GetEntities().size() != kEntities) {
      state.SkipWithError("listing not parsed");
      break;
    }
    benchmark::DoNotOptimize(op->GetEntities().back());
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_ParseListing1000)->Unit(benchmark::kMicrosecond);

// One instance is reused across iterations, so each Wait pairs with one Complete.
struct SignalCompletion : Completion {
  platform::Event done{false, false};
  void Complete(SmartPtr<AsyncOp>) override { done.Set(); }
};

// range(0): 0 blocking on this thread, 1 asynchronous through the kit
// with the simple socket thread (20 ms polls), 2 with the extended one.
void BM_DirectoryQueryRoundTrip(benchmark::State& state) {
  bool async = state.range(0) != 0;
  // The third argument is true only for driver 2.
  KitCore core(true, true, state.range(0) == 2);
  peers::DirServer server;
  // Twenty services, matching the size check after each query.
  for (int i = 0; i < 20; ++i) server.AddService(u"/Games", GameService(i));
  SmartPtr<ServerContext> context = new ServerContext;
  context->AddAddress(SocketAddress::FromHostPort("127.0.0.1", server.Port()));
  SmartPtr<SignalCompletion> done = new SignalCompletion();
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    SmartPtr<GetDirOp> op = new GetDirOp(context);
    op->SetPath(u"/Games");
    if (async) {
      op->SetCompletion(done);
      op->RunAsync();
      done->done.Wait(platform::kInfinite);
    } else {
      op->RunBlock(20000);
    }
    // The start is taken before the op is built, so each sample includes constructing it.
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (op->GetStatus() != QS_Success || op->GetEntities().size() != 20) {
      state.SkipWithError("query failed");
      break;
    }
  }
  // Guards the indexing below when the loop never ran.
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  // Upper median: for 1,000 samples, index 500; the p99 index is 1000*99/100 = 990.
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_DirectoryQueryRoundTrip)->ArgName("driver")->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
