/*
 * Wraps one platform socket handle, stream or datagram, and switches it to non-blocking mode on
 * Open. Every method that touches the handle, the connection flag, the length-field size or the
 * transform list takes lock_. A would-block error, or a send or receive that moved fewer bytes
 * than asked, comes back as QS_TimedOut. Callers then wait with WaitForWrite or WaitForRead and
 * call again. Framing code reads the stored length-field size. It runs the transforms in the order
 * added for outgoing messages and in reverse for incoming ones.
 */
#include "kit/async_socket.h"

#include "platform/socket_error.h"
#include "platform/socket_library.h"
#include "platform/socket_wait.h"

namespace QAVAPI {

KitStatus SocketLastError() {
  int error = platform::SocketGetLastError();
  // Would-block and in-progress both become QS_TimedOut; any other error number is returned as the
  // status itself.
  if (error == platform::kWsaEWouldBlock || error == platform::kWsaEInProgress) return QS_TimedOut;
  return error;
}

KitStatus SocketStartup() { return platform::SocketStartup(0x0101) == 0 ? QS_Success : SocketLastError(); }

KitStatus SocketCleanup() { return platform::SocketCleanup() == 0 ? QS_Success : SocketLastError(); }

AsyncSocket::AsyncSocket(int type) : type_(type) {}

AsyncSocket::~AsyncSocket() { CloseHandle(); }

void AsyncSocket::Close() { CloseHandle(); }

void AsyncSocket::CloseHandle() {
  ScopedLock guard(lock_);
  if (handle_ != platform::kInvalidSocket) {
    platform::CloseSocket(handle_);
    handle_ = platform::kInvalidSocket;
  }
  // The connection flag is cleared even when no handle was open.
  connected_ = false;
}

SmartPtr<AsyncSocket> AsyncSocket::CreateSame() { return new AsyncSocket(type_); }

KitStatus AsyncSocket::Open() {
  ScopedLock guard(lock_);
  // Opening an open socket closes it and makes a new one.
  if (handle_ != platform::kInvalidSocket) Close();
  bool tcp = type_ == kTCP;
  handle_ = platform::CreateSocket(tcp ? platform::kSocketStream : platform::kSocketDatagram);
  if (handle_ == platform::kInvalidSocket) return SocketLastError();
  // TCP sockets get linger turned off; datagram sockets get broadcast turned on.
  int rc = tcp ? platform::SetSocketLingerOff(handle_) : platform::SetSocketBroadcast(handle_);
  if (rc != 0 || platform::SetSocketNonBlocking(handle_) != 0) return SocketLastError();
  return QS_Success;
}

KitStatus AsyncSocket::Bind(uint16_t port, bool reuseAddress) {
  ScopedLock guard(lock_);
  // Bind opens the socket lazily when no handle exists yet.
  if (handle_ == platform::kInvalidSocket) {
    KitStatus status = Open();
    if (status != QS_Success) return status;
  }
  if (reuseAddress && platform::SetSocketReuseAddress(handle_) != 0) return SocketLastError();
  platform::SockAddrIn any{};
  any.family = platform::kAfInet;
  // The port is stored high byte first, whatever the host order: 6500 becomes 0x19, 0x64.
  auto* portBytes = reinterpret_cast<unsigned char*>(&any.port);
  portBytes[0] = static_cast<unsigned char>(port >> 8);
  portBytes[1] = static_cast<unsigned char>(port & 0xFF);
  if (platform::BindSocket(handle_, any) != 0) return SocketLastError();
  return QS_Success;
}

KitStatus AsyncSocket::Connect(const SocketAddress& address) {
  ScopedLock guard(lock_);
  // Connecting a connected TCP socket closes it first; a datagram socket is simply pointed at the
  // new address.
  if (type_ == kTCP && connected_) Disconnect();
  if (handle_ == platform::kInvalidSocket) {
    KitStatus status = Open();
    if (status != QS_Success) return status;
  }
  remote_ = address;
  // The socket counts as connected before the call returns, so a non-blocking connect still in
  // progress, which comes back as QS_TimedOut, is already marked connected.
  connected_ = true;
  if (platform::ConnectSocket(handle_, *address.GetSockAddr()) == 0) return QS_Success;
  return SocketLastError();
}

KitStatus AsyncSocket::WaitForConnect(uint32_t ms) {
  platform::SocketHandle handle = GetHandle();
  if (handle == platform::kInvalidSocket) return QS_AsyncSocket_InvalidSocket;
  int ready = platform::WaitSocket(handle, platform::kWaitWrite | platform::kWaitExcept, ms);
  if (ready < 0) return SocketLastError();
  int pending = 0;
  if (platform::GetSocketPendingError(handle, &pending) != 0) return SocketLastError();
  // An error recorded on the socket takes precedence over the readiness bits.
  if (pending != 0) return pending;
  if (ready & platform::kWaitExcept) return QS_AsyncSocket_ConnectFailed;
  // ready is 0 when the wait ran out of time before the socket became writable.
  return ready != 0 ? QS_Success : QS_TimedOut;
}

void AsyncSocket::WaitForWrite(uint32_t ms) {
  // A zero wait returns at once without polling.
  if (ms == 0) return;
  platform::SocketHandle handle = GetHandle();
  if (handle != platform::kInvalidSocket) platform::WaitSocket(handle, platform::kWaitWrite, ms);
}

void AsyncSocket::WaitForRead(uint32_t ms) {
  if (ms == 0) return;
  platform::SocketHandle handle = GetHandle();
  if (handle != platform::kInvalidSocket) platform::WaitSocket(handle, platform::kWaitRead, ms);
}

KitStatus AsyncSocket::Send(const void* bytes, int length, int* sent) {
  ScopedLock guard(lock_);
  if (handle_ == platform::kInvalidSocket) return QS_AsyncSocket_InvalidSocket;
  int count = platform::SendSocket(handle_, bytes, length);
  if (count < 0) return SocketLastError();
  if (sent) *sent = count;
  // A partial send sets *sent and returns QS_TimedOut: with length 100 and 60 sent, the caller
  // resends the last 40.
  return count < length ? QS_TimedOut : QS_Success;
}

KitStatus AsyncSocket::Recv(void* buffer, int size, int* received) {
  ScopedLock guard(lock_);
  if (handle_ == platform::kInvalidSocket) return QS_AsyncSocket_InvalidSocket;
  // A non-positive size succeeds without touching the socket.
  if (size <= 0) {
    if (received) *received = 0;
    return QS_Success;
  }
  int count = platform::RecvSocket(handle_, buffer, size);
  if (count < 0) return SocketLastError();
  // Zero bytes read means the peer shut the connection down.
  if (count == 0) return QS_AsyncSocket_Shutdown;
  if (received) *received = count;
  return count < size ? QS_TimedOut : QS_Success;
}

void AsyncSocket::Disconnect() {
  ScopedLock guard(lock_);
  if (type_ == kTCP) {
    CloseHandle();
    return;
  }
  platform::SockAddrIn none{};
  // A datagram socket is detached by connecting it to a zeroed address; if that fails, the handle
  // is closed instead.
  if (handle_ != platform::kInvalidSocket && platform::ConnectSocket(handle_, none) != 0) CloseHandle();
}

bool AsyncSocket::IsOpen() {
  ScopedLock guard(lock_);
  return handle_ != platform::kInvalidSocket;
}

bool AsyncSocket::IsConnected() {
  ScopedLock guard(lock_);
  return connected_;
}

platform::SocketHandle AsyncSocket::GetHandle() {
  ScopedLock guard(lock_);
  return handle_;
}

SocketAddress AsyncSocket::GetRemoteAddress() {
  ScopedLock guard(lock_);
  return remote_;
}

uint16_t AsyncSocket::GetLocalPort() {
  ScopedLock guard(lock_);
  platform::SockAddrIn local{};
  if (handle_ == platform::kInvalidSocket || platform::GetSocketName(handle_, &local) != 0) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(&local.port);
  // The port is read back high byte first, matching Bind.
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

unsigned char AsyncSocket::GetLengthFieldSize() {
  ScopedLock guard(lock_);
  return lengthFieldSize_;
}

void AsyncSocket::SetLengthFieldSize(unsigned char size) {
  ScopedLock guard(lock_);
  lengthFieldSize_ = size;
}

void AsyncSocket::AddTransform(MsgTransform* transform) {
  ScopedLock guard(lock_);
  transforms_.emplace_back(transform);
}

void AsyncSocket::RemoveTransforms() {
  ScopedLock guard(lock_);
  transforms_.clear();
}

KitStatus AsyncSocket::ApplyOutgoingTransforms(SmartPtr<ByteBuffer>& message) {
  ScopedLock guard(lock_);
  for (auto& transform : transforms_) {
    KitStatus status = transform->Outgoing(message);
    if (status != QS_Success) return status;
  }
  return QS_Success;
}

KitStatus AsyncSocket::ApplyIncomingTransforms(SmartPtr<ByteBuffer>& message) {
  ScopedLock guard(lock_);
  // Incoming runs in reverse, so with A added before B, outgoing messages go through A then B and
  // incoming ones through B then A. The first failure stops the chain.
  for (auto it = transforms_.rbegin(); it != transforms_.rend(); ++it) {
    KitStatus status = (*it)->Incoming(message);
    if (status != QS_Success) return status;
  }
  return QS_Success;
}

}  // namespace QAVAPI
