/*
 * Builds the add-service or add-directory request from the fields set beforehand and reads the
 * status reply, taking the server's address back for a service only when kAddReturnsAddress is
 * set.
 */
#include "kit/dir_add_entity_op.h"

#include "kit/dir_protocol.h"
#include "kit/dir_status_reply.h"
#include "kit/write_buffer.h"

namespace QAVAPI {

AddEntityOp::AddEntityOp(ServerContext* context, bool isService)
    : ServerRequestOp(context), isService_(isService) {}

KitStatus AddEntityOp::GetRequest() {
  // The count goes out as a 16-bit short, so more than 65535 objects cannot be framed.
  if (dataObjects_.size() > 0xFFFF) return QS_InvalidMessage;
  WriteBuffer out(GetLengthFieldSize());
  dir::WriteHeader(out, isService_ ? dir::kAddService : dir::kAddDirectory);
  out.AppendByte(flags_);
  out.AppendWString(path_, 2);
  out.AppendWString(name_, 2);
  if (isService_) out.AppendBuffer(netAddress_, 1);
  out.AppendWString(displayName_, 2);
  out.AppendLong(lifespan_);
  out.AppendShort(static_cast<uint16_t>(dataObjects_.size()));
  for (const DirDataObject& object : dataObjects_) {
    out.AppendString(object.type, 1);
    out.AppendBuffer(object.data, 2);
  }
  out.AppendShort(0);
  SmartPtr<ByteBuffer> message = out.ToByteBuffer();
  // A message that could not be built fails the op as an invalid message before anything is sent.
  if (!message) return QS_InvalidMessage;
  SetRequest(message);
  return QS_ServerReq_Recv;
}

KitStatus AddEntityOp::CheckResponse() {
  SmartPtr<ByteBuffer> reply = Reply();
  // No reply sends the op on to the next server.
  if (!reply) return QS_ServerReq_TryNextServer;
  bool readAddress = isService_ && (flags_ & dir::kAddReturnsAddress) != 0;
  return ParseDirStatusReply(*reply, readAddress, &netAddress_);
}

}  // namespace QAVAPI
