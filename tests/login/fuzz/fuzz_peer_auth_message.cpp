// Messages 51 and 53 as the client side of the peer authentication reads
// them. The first byte picks the state (hello sent or challenge answered)
// and whether the rest is the raw message or the plaintext that the harness
// seals to the user's key inside a well-formed message.
#include <cstdint>
#include <memory>
#include <string>

#include "kit/auth/peer_auth_client.h"
#include "kit/write_buffer.h"
#include "tests/fuzz/fuzz_keys.h"
#include "tests/login/auth_fixtures.h"

namespace {

using namespace QAVAPI;

struct World {
  World() : issuer(fuzzkeys::Keys(), 2) {
    peerData = logintest::MakePeerData(issuer, 3600);
    uint32_t now = peers::ServerNow();
    serverCertificate = issuer.Certificate(issuer.Keys().block, issuer.Keys().server, 1, now - 60, now + 86400);
    challenge1 = Challenge1(std::string("\x10\x00", 2) + "0123456789abcdef");
  }
  // Sealed to the user's key on GMP, which takes a fraction of the kit's
  // time: the target measures the client, not the sealing.
  std::string Sealed(const std::string& plain) { return issuer.Encrypt(issuer.Keys().user, plain); }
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

// Plaintexts the harness seals are cut at two blocks of the 512-bit key:
// every further block only costs another decryption, and the block loop
// is the ElGamal target's.
constexpr size_t kMaxSealed = 2 * (64 - 3);

// A client of this auth type that has answered the fixed message 51. The
// answer costs three exponentiations, so the client is kept between
// inputs while it waits for message 53: nothing but a message 53 that
// completes moves it on, and then the next input answers afresh.
PeerAuthClient& AnsweredClient(int authType) {
  static std::unique_ptr<PeerAuthClient> clients[3];
  std::unique_ptr<PeerAuthClient>& client = clients[authType - 1];
  if (!client || client->State() != PeerAuthClient::kChallenge2Sent) {
    client = std::make_unique<PeerAuthClient>();
    client->SetPreferAuth2(false);
    client->Start(TheWorld().peerData, authType, 4);
    const std::string& hello = TheWorld().challenge1;
    SmartPtr<ByteBuffer> out;
    client->HandleMessage(hello.data(), static_cast<uint32_t>(hello.size()), out);
  }
  return *client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  World& world = TheWorld();
  uint8_t form = data[0];
  int authType = 1 + form % 3;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string message = rest;
  if (form & 0x20) {
    if (rest.size() > kMaxSealed) return 0;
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
  SmartPtr<ByteBuffer> out;
  if (form & 0x10) {
    PeerAuthClient& client = AnsweredClient(authType);
    if (client.State() != PeerAuthClient::kChallenge2Sent) return 0;
    client.HandleMessage(message.data(), static_cast<uint32_t>(message.size()), out);
    return 0;
  }
  PeerAuthClient client;
  client.SetPreferAuth2(false);
  client.Start(world.peerData, authType, 4);
  client.HandleMessage(message.data(), static_cast<uint32_t>(message.size()), out);
  return 0;
}
