// A login and a peer authentication with 2048-bit keys against the loopback
// emulators, and the client's own crypto of each alone. The network and the
// emulator's share is the difference: full minus client crypto minus the
// emulator's crypto (reported as its own benchmark).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/auth/auth_clock.h"
#include "kit/auth/auth_context.h"
#include "kit/auth/get_cert_op.h"
#include "kit/auth/peer_auth_client.h"
#include "kit/auth/peer_auth_op.h"
#include "kit/kit_core.h"
#include "kit/write_buffer.h"
#include "tests/crypto_support/ref_blowfish.h"
#include "tests/peers/auth_server.h"
#include "tests/peers/auth_service_server.h"

namespace {

using namespace QAVAPI;
using peers::WireWriter;

constexpr unsigned kBits = 2048;
const std::string kSessionKey = "benchkey";

const peers::AuthKeySet& Keys() { return peers::TestAuthKeys(kBits); }

std::string KeyStorePath() { return "/tmp/qav_bench_login.ks"; }

SmartPtr<AuthContext> NewContext(uint16_t port) {
  SmartPtr<AuthContext> context = new AuthContext(u"bob", u"QAV", u"pwd");
  context->SetKeyStorePath(KeyStorePath());
  SmartPtr<ServerContext> servers = new ServerContext();
  servers->AddAddress(SocketAddress::FromHostPort("127.0.0.1", port));
  context->SetServerContext(servers);
  return context;
}

struct Kit {
  Kit() : core(true, true, false) {}
  KitCore core;
};

Kit& TheKit() {
  static Kit kit;
  return kit;
}

// A fresh identity: key block, login request, login reply.
void BM_LoginFresh(benchmark::State& state) {
  TheKit();
  peers::AuthServer server(Keys());
  server.AddAccount(u"bob", u"pwd");
  for (auto _ : state) {
    std::remove(KeyStorePath().c_str());
    SmartPtr<AuthContext> context = NewContext(server.Port());
    if (context->RefreshCertificateBlocking(60000) != QS_Success) state.SkipWithError("login failed");
  }
}
BENCHMARK(BM_LoginFresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// An identity that holds the block: login request and reply only.
void BM_LoginWithBlock(benchmark::State& state) {
  TheKit();
  peers::AuthServer server(Keys());
  server.AddAccount(u"bob", u"pwd");
  std::remove(KeyStorePath().c_str());
  SmartPtr<AuthContext> context = NewContext(server.Port());
  if (context->RefreshCertificateBlocking(60000) != QS_Success) state.SkipWithError("login failed");
  for (auto _ : state) {
    if (context->RefreshCertificateBlocking(60000) != QS_Success) state.SkipWithError("login failed");
  }
}
BENCHMARK(BM_LoginWithBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's crypto of a fresh login, without network or server: verify
// the block, seal the session key and the request, verify both
// certificates, open the secret part and import the private key.
void BM_LoginClientCrypto(benchmark::State& state) {
  peers::AuthIssuer issuer(Keys(), 5);
  uint32_t now = peers::ServerNow();
  std::string block = issuer.Block(Keys().verifier, now, now + 86400);
  WireWriter blockReply;
  blockReply.U8(5).U16(12).U16(2).S16(0).Buf2(peers::ToBytes(block));

  WireWriter loginReply;
  loginReply.U8(5).U16(12).U16(6).S16(0).U8(0).U8(2);
  loginReply.U8(1).Buf2(peers::ToBytes(issuer.Certificate(Keys().block, Keys().user, 1, now, now + 3600)));
  loginReply.U8(6).Buf2(peers::ToBytes(issuer.Certificate2(Keys().block, Keys().user, 1, u"bob", now, now + 3600)));
  WireWriter secret;
  secret.U8(2).U8(2).Buf2(peers::ToBytes(qavtest::DerPrivateKey(Keys().user)));
  secret.U8(4).Buf2(peers::ToBytes("\1\2" + kSessionKey));
  loginReply.Raw(peers::ToBytes(qavtest::RefBlowfishEncrypt(kSessionKey, peers::FromBytes(secret.Data()))));

  SmartPtr<ByteBuffer> reply2 = new ByteBuffer(blockReply.Data().data(), static_cast<uint32_t>(blockReply.Data().size()));
  SmartPtr<ByteBuffer> reply6 = new ByteBuffer(loginReply.Data().data(), static_cast<uint32_t>(loginReply.Data().size()));
  SmartPtr<AuthContext> context = NewContext(1);
  for (auto _ : state) {
    SmartPtr<GetCertOp> op = new GetCertOp(context);
    op->PrimeForTest(GetCertOp::kReady, kSessionKey, nullptr);
    op->SetReply(reply2);
    if (op->CheckResponse() != QS_ServerReq_Send) state.SkipWithError("block refused");
    if (op->GetRequest() != QS_ServerReq_Recv) state.SkipWithError("no login request");
    op->PrimeForTest(GetCertOp::kLoginSent, kSessionKey, op->Block());
    op->SetReply(reply6);
    if (op->CheckResponse() != QS_Success) state.SkipWithError("reply refused");
  }
}
BENCHMARK(BM_LoginClientCrypto)->Unit(benchmark::kMillisecond)->UseRealTime();

// The emulated auth server's crypto of one login (reference crypto): open
// the session key, sign the block and two certificates.
void BM_LoginServerCrypto(benchmark::State& state) {
  peers::AuthIssuer issuer(Keys(), 6);
  qavtest::RefRandom random(7);
  std::string sealed = qavtest::RefEncrypt(Keys().block, kSessionKey, random);
  uint32_t now = peers::ServerNow();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qavtest::RefDecrypt(Keys().block, sealed));
    benchmark::DoNotOptimize(issuer.Block(Keys().verifier, now, now + 86400));
    benchmark::DoNotOptimize(issuer.Certificate(Keys().block, Keys().user, 1, now, now + 3600));
    benchmark::DoNotOptimize(issuer.Certificate2(Keys().block, Keys().user, 1, u"bob", now, now + 3600));
  }
}
BENCHMARK(BM_LoginServerCrypto)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole peer authentication (type 2) on a new connection.
void BM_PeerAuth(benchmark::State& state) {
  TheKit();
  peers::AuthServer server(Keys());
  server.AddAccount(u"bob", u"pwd");
  peers::AuthServiceServer service(4, Keys());
  SmartPtr<AuthContext> context = NewContext(server.Port());
  if (context->RefreshCertificateBlocking(60000) != QS_Success) state.SkipWithError("login failed");
  SocketAddress address = SocketAddress::FromHostPort("127.0.0.1", service.Port());
  for (auto _ : state) {
    SmartPtr<BlockingSocket> connection = new BlockingSocket(AsyncSocket::kTCP);
    SmartPtr<PeerAuthOp> op = new PeerAuthOp(address, context, 2, connection, false);
    op->RunBlock(60000);
    if (op->GetStatus() != QS_Success) state.SkipWithError("handshake failed");
    connection->Close();
  }
}
BENCHMARK(BM_PeerAuth)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's crypto of a handshake: open B, verify the server's
// certificate, seal B and A, open the proof of A.
void BM_PeerAuthClientCrypto(benchmark::State& state) {
  TheKit();
  peers::AuthServer server(Keys());
  server.AddAccount(u"bob", u"pwd");
  SmartPtr<AuthContext> context = NewContext(server.Port());
  if (context->RefreshCertificateBlocking(60000) != QS_Success) state.SkipWithError("login failed");
  SmartPtr<AuthPeerData> peer = context->GetPeerData();
  peers::AuthIssuer issuer(Keys(), 8);
  uint32_t now = peers::ServerNow();
  std::string secretB = "0123456789abcdef";
  WireWriter challenge;
  challenge.U32(203).U32(51).Buf2(peers::ToBytes(issuer.Encrypt(Keys().user, std::string("\x10\x00", 2) + secretB)));
  challenge.Buf2(peers::ToBytes(issuer.Certificate(Keys().block, Keys().server, 1, now - 60, now + 3600)));
  const peers::Bytes& message51 = challenge.Data();
  for (auto _ : state) {
    PeerAuthClient client;
    client.SetPreferAuth2(false);
    client.Start(peer, 2, 4);
    SmartPtr<ByteBuffer> out;
    if (client.HandleMessage(message51.data(), static_cast<uint32_t>(message51.size()), out) != QS_Success) {
      state.SkipWithError("challenge refused");
    }
    state.PauseTiming();
    peers::Bytes body(out->data() + 4, out->data() + out->length());
    peers::WireReader in(body);
    in.U32(), in.U32();
    auto plain = qavtest::RefDecrypt(Keys().server, peers::FromBytes(in.Buf2()));
    std::string a = plain->substr(2 + secretB.size());
    WireWriter complete;
    complete.U32(203).U32(53).S16(0).Buf2(peers::ToBytes(issuer.Encrypt(Keys().user, std::string("\x08\x00", 2) + a)));
    state.ResumeTiming();
    if (client.HandleMessage(complete.Data().data(), static_cast<uint32_t>(complete.Data().size()), out) != QS_Success) {
      state.SkipWithError("proof refused");
    }
  }
}
BENCHMARK(BM_PeerAuthClientCrypto)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints, after the table, each whole exchange split into the client's
// crypto, the emulator's crypto and the rest (network and scheduling).
class SplitReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    Split("login (fresh identity)", "BM_LoginFresh", "BM_LoginClientCrypto", "BM_LoginServerCrypto");
    Split("peer authentication", "BM_PeerAuth", "BM_PeerAuthClientCrypto", "");
  }

 private:
  void Split(const char* what, const char* whole, const char* client, const char* server) {
    if (!times_.count(whole) || !times_.count(client)) return;
    double total = times_[whole], clientTime = times_[client];
    double serverTime = times_.count(server) ? times_[server] : 0.0;
    // Separate runs: the rest can come out slightly negative when it is
    // within the noise.
    double rest = std::max(0.0, total - clientTime - serverTime);
    if (serverTime > 0) {
      std::printf("%-24s %8.2f ms: client crypto %.2f ms, emulator crypto %.2f ms, network and the rest %.2f ms\n",
                  what, total, clientTime, serverTime, rest);
    } else {
      std::printf("%-24s %8.2f ms: client crypto %.2f ms, emulator crypto, network and the rest %.2f ms\n", what,
                  total, clientTime, rest);
    }
  }

  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SplitReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
