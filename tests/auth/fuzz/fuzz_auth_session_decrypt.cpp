// Received messages on an encrypted connection. The first byte picks the
// session's mode (bits 0-1) and whether the rest is the message as it came
// (bit 2 clear) or a plain message that the harness seals as the server
// would (bit 2 set) in the form that bits 3-5 pick, so the fuzzer reaches
// what lies behind the cipher. Bit 6 gives the sealed message the server's
// second sequence number, not the one the session expects.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/auth/auth_session.h"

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
    // As the server seals: the form byte, the session id in mode 1, then
    // the cipher text of (the sequence number in mode 1 and) the body,
    // which forms 4, 6 and 8 carry without its header byte. The cipher is
    // keyed once: a key schedule per input would cost more than the rest.
    uint8_t form = kForms[((selector >> 3) & 7) % sizeof(kForms)];
    if (message.empty() && form != 2 && form != 12) return 0;
    std::string plain = (form == 2 || form == 12) ? message : message.substr(1);
    std::string wire(1, static_cast<char>(form));
    if (mode == 1) {
      uint16_t sequence = (selector & 0x40) ? 2 : 1;
      wire += std::string{static_cast<char>(kSessionId & 0xFF), static_cast<char>(kSessionId >> 8)};
      plain.insert(0, std::string{static_cast<char>(sequence & 0xFF), static_cast<char>(sequence >> 8)});
    }
    QAVAPI::SmartPtr<QAVAPI::ByteBuffer> sealed = Cipher().Encrypt(plain.data(), static_cast<int>(plain.size()));
    if (!sealed) return 0;
    message = wire + std::string(reinterpret_cast<const char*>(sealed->data()), sealed->length());
  }
  QAVAPI::SmartPtr<QAVAPI::AuthSession> session = new QAVAPI::AuthSession(mode, kSessionId, Cipher(), 2);
  QAVAPI::SmartPtr<QAVAPI::ByteBuffer> buffer =
      new QAVAPI::ByteBuffer(message.data(), static_cast<uint32_t>(message.size()));
  session->Decrypt(buffer);
  return 0;
}
