// The kit's non-blocking socket: every connection is built on it. Waits
// take a time in milliseconds (0 only polls) and never hold the socket's
// lock; sends and receives hold it for their one non-blocking call.
// Within the socket layer 100001 means "not finished yet": would block,
// connect in progress, partial transfer.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "kit/byte_buffer.h"
#include "kit/lock.h"
#include "kit/msg_transform.h"
#include "kit/ref_count.h"
#include "kit/socket_address.h"
#include "kit/status.h"
#include "platform/socket.h"

namespace QAVAPI {

class AsyncSocket : public RefCount {
 public:
  enum Type { kTCP = 0, kUDP = 1 };

  explicit AsyncSocket(int type);
  ~AsyncSocket() override;
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  // Closes the handle; subclasses add their own steps.
  virtual void Close();
  // A new, closed socket of the same class and type.
  virtual SmartPtr<AsyncSocket> CreateSame();

  KitStatus Open();
  KitStatus Bind(uint16_t port, bool reuseAddress);
  // Starts a non-blocking connect: 0 connected, 100001 in progress. A
  // connected TCP socket is closed first, so it can connect elsewhere.
  KitStatus Connect(const SocketAddress& address);
  KitStatus WaitForConnect(uint32_t ms);
  void WaitForWrite(uint32_t ms);
  void WaitForRead(uint32_t ms);
  // 0 when everything went, 100001 when only *sent bytes did.
  KitStatus Send(const void* bytes, int length, int* sent);
  // 0 when the buffer was filled, 100001 when only *received bytes came,
  // 100015 when the peer closed.
  KitStatus Recv(void* buffer, int size, int* received);
  void Disconnect();

  bool IsOpen();
  bool IsConnected();
  int GetType() const { return type_; }
  platform::SocketHandle GetHandle();
  SocketAddress GetRemoteAddress();
  uint16_t GetLocalPort();
  unsigned char GetLengthFieldSize();
  void SetLengthFieldSize(unsigned char size);

  // The socket owns the transform from now on.
  void AddTransform(MsgTransform* transform);
  void RemoveTransforms();
  // First added to last; the first failure stops the rest.
  KitStatus ApplyOutgoingTransforms(SmartPtr<ByteBuffer>& message);
  // Last added to first.
  KitStatus ApplyIncomingTransforms(SmartPtr<ByteBuffer>& message);

 protected:
  // Subclasses keep their own state under this same lock.
  CriticalSection& Lock() { return lock_; }

 private:
  void CloseHandle();

  CriticalSection lock_;
  platform::SocketHandle handle_ = platform::kInvalidSocket;
  const int type_;
  SocketAddress remote_;
  unsigned char lengthFieldSize_ = 4;
  bool connected_ = false;
  std::vector<std::unique_ptr<MsgTransform>> transforms_;
};

// The calling thread's last socket error; would-block and in-progress
// read as 100001.
KitStatus SocketLastError();
// Socket library version 1.1: 0 or SocketLastError.
KitStatus SocketStartup();
KitStatus SocketCleanup();

}  // namespace QAVAPI
