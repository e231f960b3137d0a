// Round trip of one framed request and its reply through a queue socket,
// with each socket thread; reports the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "kit/kit_core.h"
#include "kit/queue_socket.h"
#include "kit/socket_ops.h"
#include "kit/write_buffer.h"
#include "platform/event.h"
#include "tests/peers/tcp_peer.h"

namespace {
using namespace QAVAPI;

// Answers every message with the same body, until the client closes.
void Echo(peers::PeerConnection& connection) {
  // The string is reused for every frame and emptied once its reply has been sent.
  std::string body;
  while (connection.ReadFramed(4, &body)) {
    connection.Send(peers::Frame(body, 4));
    body.clear();
  }
}

struct SignalCompletion : Completion {
  platform::Event done{false, false};
  void Complete(SmartPtr<AsyncOp>) override { done.Set(); }
};

void BM_QueueSocketRoundTrip(benchmark::State& state) {
  // The registration below passes 0 and then 1, so each setting of extended gets its own run.
  bool extended = state.range(0) != 0;
  KitCore core(true, true, extended);
  peers::TcpPeer peer(Echo);
  SmartPtr<QueueSocket> socket = new QueueSocket(AsyncSocket::kTCP);
  SmartPtr<ConnectOp> connect = new ConnectOp(socket, SocketAddress::FromHostPort("127.0.0.1", peer.Port()));
  // The blocking connect, limited to 10000 ms, happens before timing starts, so its cost stays out
  // of the samples.
  if (connect->Run(kModeBlock, 10000) != QS_Success) {
    state.SkipWithError("connect failed");
    return;
  }
  // The request is framed once, with the same 4 the echo peer uses, and the same buffer is sent
  // every iteration.
  WriteBuffer writer(4);
  writer.AppendBytes("request body", 12);
  SmartPtr<ByteBuffer> request = writer.ToByteBuffer();
  // Only the receive carries this completion, so each wait covers the queued send and the echoed
  // reply together.
  SmartPtr<SignalCompletion> replied = new SignalCompletion();
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    socket->QueueOp(new SendMsgOp(nullptr, request), 10000);
    SmartPtr<RecvMsgOp> reply = new RecvMsgOp(nullptr);
    reply->SetCompletion(replied);
    socket->QueueOp(reply, 10000);
    replied->done.Wait(platform::kInfinite);
    // Each sample is recorded before the status check, so a failed round trip is still counted.
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (reply->GetStatus() != QS_Success) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  socket->Dispose();
  // micros is empty only when no iteration ran, and the indexing below needs at least one sample.
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  // With 100 samples, the median is micros[50].
  state.counters["median_us"] = micros[micros.size() / 2];
  // With 100 samples the index is min(99, 99) = 99; with 50 samples it is min(49, 49) = 49.
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
// Wall-clock time is used because the work happens on the socket's own threads.
BENCHMARK(BM_QueueSocketRoundTrip)->ArgName("extended")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
