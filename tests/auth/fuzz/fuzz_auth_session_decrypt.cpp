// Received messages on an encrypted connection. The first byte picks the
// session's mode (bits 0-1) and whether the rest is the message as it came
// (bit 2 clear) or a plain message that the harness seals as the server
// would (bit 2 set) in the form that bits 3-5 pick, so the fuzzer reaches
// what lies behind the cipher. Bit 6 makes the sealed message the server's
// second, so its sequence number is not the one the session expects.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/auth/auth_session.h"
#include "tests/crypto_support/ref_session.h"

namespace {

constexpr uint16_t kSessionId = 0x0102;
constexpr char kKey[] = "sessionB";
constexpr uint8_t kForms[] = {12, 2, 4, 6, 8};

const QAVAPI::Blowfish& Cipher() {
  static const QAVAPI::Blowfish* cipher = [] {
    auto* c = new QAVAPI::Blowfish;
    c->SetKey(kKey, 8);
    return c;
  }();
  return *cipher;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const int mode = selector % 4;
  std::string message(reinterpret_cast<const char*>(data + 1), size - 1);
  if (selector & 4) {
    qavtest::RefSession server(mode, kSessionId, std::string(kKey, 8), 2);
    if (selector & 0x40) server.Seal(std::string());
    uint8_t form = kForms[((selector >> 3) & 7) % sizeof(kForms)];
    // Forms 4, 6 and 8 seal the message without its header byte.
    if (message.empty() && form != 2 && form != 12) return 0;
    std::string wire = server.Seal(message, form);
    if (wire.size() < 2) return 0;
    message = wire.substr(2);
  }
  QAVAPI::SmartPtr<QAVAPI::AuthSession> session = new QAVAPI::AuthSession(mode, kSessionId, Cipher(), 2);
  QAVAPI::SmartPtr<QAVAPI::ByteBuffer> buffer =
      new QAVAPI::ByteBuffer(message.data(), static_cast<uint32_t>(message.size()));
  session->Decrypt(buffer);
  return 0;
}
