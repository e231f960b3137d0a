// What authenticated server requests (auth types 1 to 3) need from the
// login identity. The identity, its peer authentication and its session
// encryption live in the auth layer above this one, which implements this
// interface; sessions travel through here as opaque shared objects.
#pragma once
#include <cstdint>
#include <cstring>

#include "kit/msg_transform.h"
#include "kit/ref_count.h"
#include "kit/socket_address.h"

namespace QAVAPI {

class BlockingSocket;
class ServerOp;

class ServerAuthContext : public RefCount {
 public:
  // A stored session for server, taken out of the store; null when none.
  virtual SmartPtr<RefCount> TakeStoredSession(const SocketAddress& server) = 0;
  // Keeps session for the next request to server.
  virtual void KeepSession(const SocketAddress& server, RefCount* session) = 0;
  // The transform that encrypts a connection with a stored session; the
  // socket owns it.
  virtual MsgTransform* NewSessionTransform(RefCount* session) = 0;
  // A peer authentication of type authType that connects connection to
  // server and authenticates through it; the request gives it its own
  // time-outs and runs it. On success it has installed its encryption.
  // Lasting connections prefer to show the newer certificate layout.
  virtual SmartPtr<ServerOp> NewPeerAuth(const SocketAddress& server, int authType, BlockingSocket* connection,
                                         bool preferAuth2 = false) = 0;
  // The session a successful peer authentication made; null for none.
  virtual SmartPtr<RefCount> PeerAuthSession(ServerOp* peerAuth) = 0;
  // The whole length, prefix included, that a message of length bytes
  // (prefix included) goes out with on a connection that a peer
  // authentication of type authType has set up; unchanged for an identity
  // that seals nothing.
  virtual uint64_t SealedLength(int authType, uint8_t lengthFieldSize, uint32_t length) {
    (void)authType;
    (void)lengthFieldSize;
    return length;
  }
};

// The server's plain answer to a session it no longer knows: at least 10
// bytes beginning with the little-endian words 1 and 15.
inline bool IsSessionUnknownAnswer(const unsigned char* data, uint32_t length) {
  static const unsigned char kWords[8] = {1, 0, 0, 0, 15, 0, 0, 0};
  return length >= 10 && std::memcmp(data, kWords, sizeof kWords) == 0;
}

}  // namespace QAVAPI
