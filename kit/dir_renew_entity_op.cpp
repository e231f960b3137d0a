/*
 * Sends one renewal to the directory service and reads its answer. GetRequest packs the path, a
 * service's name and address, and the lifespan behind the directory header, so the setters must
 * run before it. CheckResponse then reads the status reply.
 */
#include "kit/dir_renew_entity_op.h"

#include "kit/dir_protocol.h"
#include "kit/dir_status_reply.h"
#include "kit/write_buffer.h"

namespace QAVAPI {

RenewEntityOp::RenewEntityOp(ServerContext* context, bool isService)
    : ServerRequestOp(context), isService_(isService) {}

KitStatus RenewEntityOp::GetRequest() {
  WriteBuffer out(GetLengthFieldSize());
  dir::WriteHeader(out, isService_ ? dir::kRenewService : dir::kRenewDirectory);
  out.AppendWString(path_, 2);
  if (isService_) {
    out.AppendWString(name_, 2);
    out.AppendBuffer(netAddress_, 1);
  }
  out.AppendLong(lifespan_);
  SmartPtr<ByteBuffer> message = out.ToByteBuffer();
  if (!message) return QS_InvalidMessage;
  SetRequest(message);
  return QS_ServerReq_Recv;
}

KitStatus RenewEntityOp::CheckResponse() {
  SmartPtr<ByteBuffer> reply = Reply();
  // With no reply at all, the request moves on to another server.
  if (!reply) return QS_ServerReq_TryNextServer;
  return ParseDirStatusReply(*reply, false, nullptr);
}

}  // namespace QAVAPI
