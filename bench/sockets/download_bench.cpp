// Loopback download throughput through the kit's receives, into memory
// and into a file, beside a plain recv() loop of the same size.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/kit_core.h"
#include "kit/socket_ops.h"
#include "platform/event.h"
#include "tests/peers/tcp_peer.h"

namespace {
using namespace QAVAPI;

// 16 × 1024 × 1024 = 16,777,216 bytes per download; SetBytesProcessed multiplies it by the
// iteration count.
constexpr size_t kDownload = 16u * 1024 * 1024;

const std::string& Payload() {
  static const std::string payload(kDownload, 'd');
  return payload;
}

// Serves the payload to every connection, then closes.
peers::TcpPeer& Server() {
  // The peer is started on first use and shared by every benchmark and iteration. It sends the
  // whole payload to each connection and then closes, which is what ends each receive.
  static peers::TcpPeer server(peers::PeerScript().Send(Payload()).Close());
  return server;
}

// One instance is reused across iterations: Complete sets done and the async paths wait on it.
struct SignalCompletion : Completion {
  platform::Event done{false, false};
  void Complete(SmartPtr<AsyncOp>) override { done.Set(); }
};

void BM_RawRecvLoop(benchmark::State& state) {
  // Reads in 64 KiB chunks until recv returns 0 at the server's close, or fails.
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Server().Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      state.SkipWithError("connect failed");
      close(fd);
      break;
    }
    size_t total = 0;
    ssize_t got;
    while ((got = recv(fd, buffer.data(), buffer.size(), 0)) > 0) total += static_cast<size_t>(got);
    close(fd);
    // An error also ends the loop, so a download that was cut short shows up here as a total below
    // kDownload.
    if (total != kDownload) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownload));
}
BENCHMARK(BM_RawRecvLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

// kMemoryCounted tells the receive to expect kDownload bytes; kMemoryUntilClose passes 0; kFile
// also writes into the temporary file.
enum Target { kMemoryCounted, kMemoryUntilClose, kFile };
enum Mode { kBlocking, kAsyncSimple, kAsyncEx };

void BM_KitDownload(benchmark::State& state) {
  auto target = static_cast<Target>(state.range(0));
  auto mode = static_cast<Mode>(state.range(1));
  // Only kAsyncEx sets the core's third argument; the other two modes share the same core
  // settings.
  KitCore core(true, true, mode == kAsyncEx);
  SmartPtr<SignalCompletion> completion = new SignalCompletion();
  char path[] = "/tmp/qav-bench-download-XXXXXX";
  // mkstemp only creates a unique file. It is closed at once because SetFile takes the path, and
  // it is removed after the loop.
  int fileFd = mkstemp(path);
  close(fileFd);
  for (auto _ : state) {
    // A new socket and connection in each iteration, so every download starts from the payload's
    // first byte.
    SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
    SmartPtr<ConnectOp> connect = new ConnectOp(socket, SocketAddress::FromHostPort("127.0.0.1", Server().Port()));
    if (connect->Run(kModeBlock, 10000) != QS_Success) {
      state.SkipWithError("connect failed");
      break;
    }
    SmartPtr<RecvBytesOp> op = new RecvBytesOp(target == kMemoryCounted ? kDownload : 0, socket);
    if (target == kFile) op->SetFile(path, 0, 0);
    op->SetCompletion(completion);
    KitStatus status;
    if (mode == kBlocking) {
      status = op->Run(kModeBlock, 60000);
    } else {
      // The async modes block on the completion's event and then read the status. The blocking
      // path gets its status straight from Run.
      op->RunAsync(60000);
      completion->done.Wait(platform::kInfinite);
      status = op->GetStatus();
    }
    // The received count must equal kDownload in all three targets.
    if (status != QS_Success || op->GetReceived() != kDownload) state.SkipWithError("download failed");
  }
  std::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownload));
}
// ArgsProduct makes all 3 × 3 = 9 combinations of target and mode.
BENCHMARK(BM_KitDownload)
    ->ArgNames({"target", "mode"})
    ->ArgsProduct({{kMemoryCounted, kMemoryUntilClose, kFile}, {kBlocking, kAsyncSimple, kAsyncEx}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
