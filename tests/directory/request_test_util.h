// Running server requests in either driver against emulated servers.
#pragma once
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "kit/kit_core.h"
#include "kit/server_context.h"
#include "kit/server_request_op.h"
#include "tests/kit/kit_test_util.h"

namespace dirtest {

using namespace QAVAPI;

// kOtherBlocking runs with a mode value that is neither 1 nor 2: every mode
// but 1 blocks.
enum class Mode { kBlocking, kAsync, kOtherBlocking };

inline std::string ModeName(Mode mode) {
  switch (mode) {
    case Mode::kBlocking:
      return "Blocking";
    case Mode::kAsync:
      return "Async";
    case Mode::kOtherBlocking:
      return "OtherBlocking";
  }
  return "";
}

// Test name for a (case with a .name, Mode) parameter pair.
template <typename Info>
std::string CaseAndModeName(const Info& info) {
  std::string name = std::get<0>(info.param).name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name + "_" + ModeName(std::get<1>(info.param));
}

inline SocketAddress Loopback(uint16_t port) { return SocketAddress::FromHostPort("127.0.0.1", port); }

// A context that tries the addresses in the given order: after the
// one-time shuffle, reported failures put them back in order.
inline SmartPtr<ServerContext> OrderedContext(const std::vector<SocketAddress>& order) {
  SmartPtr<ServerContext> context = new ServerContext;
  for (const SocketAddress& address : order) context->AddAddress(address);
  std::list<SocketAddress> copy;
  context->CopyAddresses(copy);
  for (const SocketAddress& address : order) context->NotifyFailed(address);
  return context;
}

inline std::vector<uint16_t> Ports(ServerContext* context) {
  std::list<SocketAddress> copy;
  context->CopyAddresses(copy);
  std::vector<uint16_t> ports;
  for (const SocketAddress& address : copy) ports.push_back(address.GetPort());
  return ports;
}

// Runs op to its end in the given driver; the final status.
inline KitStatus RunRequest(ServerRequestOp* op, Mode mode, uint32_t timeoutMs = kNoTimeout) {
  if (mode == Mode::kBlocking) {
    op->RunBlock(timeoutMs);
    return op->GetStatus();
  }
  if (mode == Mode::kOtherBlocking) {
    op->Run(3, timeoutMs);
    return op->GetStatus();
  }
  SmartPtr<kittest::RecordingCompletion> done = new kittest::RecordingCompletion;
  op->SetCompletion(done);
  op->RunAsync(timeoutMs);
  if (!done->WaitDelivered(120000)) return QS_Pending;
  op->SetCompletion(nullptr);
  return op->GetStatus();
}

// A running kit for the asynchronous driver.
class KitFixture {
 protected:
  std::unique_ptr<KitCore> core_ = std::make_unique<KitCore>(true, true, false);
};

}  // namespace dirtest
