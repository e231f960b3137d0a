// The login replies 2, 4 and 6 as GetCertOp judges them. The first byte
// picks the form: a raw reply to message 1 or 3, or a reply 4 or 6 whose
// encrypted parts the harness seals with the session key, so the fuzzer
// reaches the parsers behind the cipher.
#include <cstdint>
#include <cstdio>
#include <string>

#include "kit/auth/blowfish.h"
#include "kit/auth/get_cert_op.h"
#include "kit/read_buffer.h"
#include "kit/write_buffer.h"
#include "tests/fuzz/fuzz_keys.h"
#include "tests/login/auth_fixtures.h"

namespace {

using namespace QAVAPI;

const std::string kSessionKey = "fuzzkey8";

struct World {
  World() {
    context = new AuthContext(u"fuzz", u"QAV", u"pw");
    // A path that can never be opened: a login the fuzzer completes writes
    // no key store, and parallel runs share no file.
    context->SetKeyStorePath("/dev/null/qav_fuzz_key_store");
    fuzzkeys::UseVerifierKey();
    peers::AuthIssuer issuer(fuzzkeys::Keys(), 1);
    peerData = logintest::MakePeerData(issuer, 3600);
    cipher.SetKey(kSessionKey);
  }
  SmartPtr<AuthContext> context;
  SmartPtr<AuthPeerData> peerData;
  Blowfish cipher;
};

World& TheWorld() {
  static World world;
  return world;
}

void Header(WriteBuffer& out, uint16_t type) {
  out.AppendByte(5);
  out.AppendShort(12);
  out.AppendShort(type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  World& world = TheWorld();
  const Blowfish& cipher = world.cipher;
  uint8_t form = data[0] % 4;
  const uint8_t* rest = data + 1;
  uint32_t length = static_cast<uint32_t>(size - 1);

  WriteBuffer reply;
  if (form <= 1) {
    reply.AppendBytes(rest, length);
  } else if (form == 2) {
    Header(reply, GetCertOp::kChallenge);
    SmartPtr<ByteBuffer> sealed = cipher.Encrypt(rest, static_cast<int>(length));
    reply.AppendBuffer(sealed, 2);
  } else {
    // u16 n, then n bytes sent in the clear and the rest sealed.
    if (length < 2) return 0;
    uint32_t clear = (rest[0] | (rest[1] << 8)) % (length - 1);
    Header(reply, GetCertOp::kLoginReply);
    reply.AppendBytes(rest + 2, clear);
    SmartPtr<ByteBuffer> sealed = cipher.Encrypt(rest + 2 + clear, static_cast<int>(length - 2 - clear));
    if (sealed) reply.AppendBytes(sealed->data(), sealed->length());
  }
  SmartPtr<ByteBuffer> message = reply.ToByteBuffer();
  if (!message) return 0;

  SmartPtr<GetCertOp> op = new GetCertOp(world.context);
  op->PrimeForTest(form == 0 ? GetCertOp::kReady : GetCertOp::kLoginSent, cipher,
                   world.peerData->PubKeyBlock());
  op->SetReply(message);
  try {
    op->CheckResponse();
  } catch (const ReadBufferException&) {
    // A reply too short for its fields: the request moves on.
  }
  return 0;
}
