/*
 * Reads a directory status reply. It checks the header, then reads a status, then reads the
 * address that follows only when asked and the status is not negative.
 */
#include "kit/dir_status_reply.h"

#include "kit/dir_protocol.h"
#include "kit/read_buffer.h"

namespace QAVAPI {

KitStatus ParseDirStatusReply(const ByteBuffer& reply, bool readAddress, SmartPtr<ByteBuffer>* address) {
  ReadBuffer in(reply.data(), reply.length());
  if (!dir::ReadHeader(in, dir::kStatusReply)) return QS_ServerReq_TryNextServer;
  // The cast through int16_t sign-extends, so 0xFFFF reads as -1.
  KitStatus status = static_cast<int16_t>(in.ReadShort());
  if (status >= 0 && readAddress) {
    SmartPtr<ByteBuffer> seen = in.ReadByteBuffer(1);
    if (address) *address = seen;
  }
  return status;
}

}  // namespace QAVAPI
