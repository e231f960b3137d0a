// Messages 51 and 53 as the client side of the peer authentication reads
// them. The first byte picks the state (hello sent or challenge answered)
// and whether the rest is the raw message or the plaintext that the harness
// seals to the user's key inside a well-formed message.
#include <cstdint>
#include <string>

#include "kit/auth/peer_auth_client.h"
#include "kit/write_buffer.h"
#include "tests/login/auth_fixtures.h"

namespace {

using namespace QAVAPI;

struct World {
  World() : issuer(peers::TestAuthKeys(512), 2) {
    peerData = logintest::MakePeerData(issuer, 3600);
    uint32_t now = peers::ServerNow();
    serverCertificate = issuer.Certificate(issuer.Keys().block, issuer.Keys().server, 1, now - 60, now + 86400);
    challenge1 = Challenge1(std::string("\x10\x00", 2) + "0123456789abcdef");
  }
  std::string Sealed(const std::string& plain) {
    SmartPtr<ByteBuffer> sealed = peerData->Certificate()->publicKey().Encrypt(plain.data(), static_cast<int>(plain.size()));
    return sealed ? std::string(reinterpret_cast<const char*>(sealed->data()), sealed->length()) : std::string();
  }
  std::string Challenge1(const std::string& plain) {
    WriteBuffer out;
    out.AppendLong(203);
    out.AppendLong(51);
    std::string sealed = Sealed(plain);
    out.AppendShort(static_cast<uint16_t>(sealed.size()));
    out.AppendBytes(sealed.data(), static_cast<uint32_t>(sealed.size()));
    out.AppendShort(static_cast<uint16_t>(serverCertificate.size()));
    out.AppendBytes(serverCertificate.data(), static_cast<uint32_t>(serverCertificate.size()));
    return std::string(reinterpret_cast<const char*>(out.Data()), out.Length());
  }
  peers::AuthIssuer issuer;
  SmartPtr<AuthPeerData> peerData;
  std::string serverCertificate;
  std::string challenge1;
};

World& TheWorld() {
  static World world;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  World& world = TheWorld();
  uint8_t form = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  PeerAuthClient client;
  client.SetPreferAuth2(false);
  client.Start(world.peerData, 1 + form % 3, 4);
  SmartPtr<ByteBuffer> out;
  if (form & 0x10) {
    const std::string& hello = world.challenge1;
    if (client.HandleMessage(hello.data(), static_cast<uint32_t>(hello.size()), out) != QS_Success) return 0;
  }
  std::string message = rest;
  if (form & 0x20) {
    if (form & 0x10) {
      WriteBuffer complete;
      complete.AppendLong(203);
      complete.AppendLong(53);
      complete.AppendShort(0);
      std::string sealed = world.Sealed(rest);
      complete.AppendShort(static_cast<uint16_t>(sealed.size()));
      complete.AppendBytes(sealed.data(), static_cast<uint32_t>(sealed.size()));
      complete.AppendShort(7);
      message.assign(reinterpret_cast<const char*>(complete.Data()), complete.Length());
    } else {
      message = world.Challenge1(rest);
    }
  }
  client.HandleMessage(message.data(), static_cast<uint32_t>(message.size()), out);
  return 0;
}
