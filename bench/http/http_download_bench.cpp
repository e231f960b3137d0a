// Download throughput of a 10 MB file from nginx on loopback into a local
// file: HTTPGetOp asynchronously and blocking, and curl fetching the same
// file in the same run as the reference line.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kit/http_get_op.h"
#include "kit/kit_core.h"
#include "platform/event.h"
#include "tests/peers/nginx_server.h"

// Passed to posix_spawnp so curl runs with this process's environment.
extern char** environ;

namespace {
using namespace QAVAPI;

// 10,485,760 bytes; CompleteDownload compares the written file against it.
constexpr size_t kFileSize = 10 * 1024 * 1024;

// The local file sits one level above the nginx root, outside the folder nginx serves.
struct Server {
  httppeer::NginxServer nginx;
  std::string local;
  Server() {
    std::string body(kFileSize, '\0');
    // Derives each byte from its index, so the body is not uniform.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 2654435761u >> 13);
    nginx.WriteFile("big.bin", body, 1600000000);
    local = nginx.Root() + "/../download.bin";
  }
};

// Built on first use and shared by both benchmarks, so the file is written once per run.
Server& TheServer() {
  static Server server;
  return server;
}

struct SignalCompletion : Completion {
  platform::Event done{false, false};
  void Complete(SmartPtr<AsyncOp>) override { done.Set(); }
};

// Checks the size only, not the content.
bool CompleteDownload(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && static_cast<size_t>(info.st_size) == kFileSize;
}

void BM_HTTPGetOpToFile(benchmark::State& state) {
  Server& server = TheServer();
  if (!server.nginx.Ok()) {
    state.SkipWithError(server.nginx.Error().c_str());
    return;
  }
  KitCore core(true, true, false);
  const int mode = static_cast<int>(state.range(0));
  state.SetLabel(mode == kModeAsync ? "async" : "blocking");
  SmartPtr<SignalCompletion> completion = new SignalCompletion();
  for (auto _ : state) {
    // Removing the file first keeps a complete file from an earlier iteration from passing the
    // size check.
    std::remove(server.local.c_str());
    SmartPtr<HTTPGetOp> op = new HTTPGetOp(server.nginx.Host(), "/big.bin");
    op->SetLocalFile(server.local);
    op->SetCompletion(completion);
    op->Run(mode, 60000);
    // The return value is ignored; the status and size checks below catch a download that did not
    // finish.
    completion->done.Wait(120000);
    if (op->GetStatus() != QS_Success || !CompleteDownload(server.local)) {
      state.SkipWithError("download failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_HTTPGetOpToFile)->Arg(kModeAsync)->Arg(kModeBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlToFile(benchmark::State& state) {
  Server& server = TheServer();
  if (!server.nginx.Ok()) {
    state.SkipWithError(server.nginx.Error().c_str());
    return;
  }
  const std::string url = server.nginx.Url("/big.bin");
  for (auto _ : state) {
    std::remove(server.local.c_str());
    // -s silences progress output and -o writes to the same local path that HTTPGetOp uses.
    const char* argv[] = {"curl", "-s", "-o", server.local.c_str(), url.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    // Spawn failure, a wait error, an abnormal exit, a nonzero exit code and a short file all end
    // the run with the same error.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !CompleteDownload(server.local)) {
      state.SkipWithError("curl failed (is it installed?)");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_CurlToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
