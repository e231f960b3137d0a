// The reply engine on any bytes as the ad server's reply: no crash, and
// every follow-up request it builds keeps its lines (no byte of the reply
// can start a header of its own). Follow-ups are refused, so nothing is
// stored; the name rules are checked on the bytes directly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "adclient/ad_network_client.h"
#include "adclient/ad_network_providers.h"
#include "platform/event.h"
#include "platform/file_system.h"
#include "platform/settings.h"

namespace {

// Answers the first request of a fetch with the input, refuses the rest
// and checks what they would have sent.
class ReplayNet : public NetCommInterface {
 public:
  bool SendRequest(const char*, unsigned short, const char* requestText, int, char** replyData, int* replyLength,
                   AdDoneCallback done, void* user) override {
    CheckLines(requestText);
    if (answered_) return false;
    answered_ = true;
    *replyData = reply_.empty() ? nullptr : &reply_[0];
    *replyLength = static_cast<int>(reply_.size());
    done(true, user);
    return true;
  }
  void Load(const std::string& reply) {
    reply_ = reply;
    answered_ = false;
  }

 private:
  static void CheckLines(const std::string& text) {
    for (size_t at = 0; at < text.size(); ++at) {
      unsigned char c = static_cast<unsigned char>(text[at]);
      bool lineEnd = c == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
      if (lineEnd) {
        ++at;
        continue;
      }
      if (c < 0x20 || c == 0x7F) std::abort();
    }
  }
  std::string reply_;
  bool answered_ = false;
};

struct Setup {
  Setup() {
    std::string folder = platform::PrivateTempFolder() + "fuzz_ad_reply";
    platform::SetSettingOverride("QAV_REGISTRY", folder + "/registry.reg");
    kestrel = new KestrelAdClient(&net, folder + "/cache", "Fuzz", &stop);
    marlin = new MarlinAdClient(&net, folder + "/cache", "Fuzz", &stop);
  }
  ReplayNet net;
  platform::Event stop{true, false};
  AdNetworkClient* kestrel;
  AdNetworkClient* marlin;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup;
  std::string reply(reinterpret_cast<const char*>(data), size);
  setup->net.Load(reply);
  setup->kestrel->Fetch();
  setup->net.Load(reply);
  setup->marlin->Fetch();

  std::string name = reply, file;
  AdNetworkClient::NormaliseImageName(name);
  if (AdNetworkClient::ImageFileName(name, file) &&
      (file.find_first_of("/\\") != std::string::npos || file == "." || file == "..")) {
    std::abort();
  }
  std::string host, path;
  int port = 0;
  SplitURL(reply, host, path, port);
  return 0;
}
