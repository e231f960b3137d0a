// Received messages on an encrypted connection. The first byte picks the
// session's mode; most inputs that get past the header checks carry the
// fixed session id 0x0102.
#include <cstddef>
#include <cstdint>

#include "kit/auth/auth_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QAVAPI::Blowfish cipher;
  cipher.SetKey("sessionB", 8);
  QAVAPI::SmartPtr<QAVAPI::AuthSession> session = new QAVAPI::AuthSession(data[0] % 4, 0x0102, cipher, 2);
  QAVAPI::SmartPtr<QAVAPI::ByteBuffer> message = new QAVAPI::ByteBuffer(data + 1, static_cast<uint32_t>(size - 1));
  session->Decrypt(message);
  return 0;
}
