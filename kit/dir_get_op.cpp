#include "kit/dir_get_op.h"

#include "kit/dir_listing.h"
#include "kit/dir_protocol.h"
#include "kit/write_buffer.h"

namespace QAVAPI {

GetDirOp::GetDirOp(ServerContext* context) : ServerRequestOp(context) {}

KitStatus GetDirOp::GetRequest() {
  if (dataTypes_.size() > 0xFFFF) return QS_InvalidMessage;
  uint32_t flags = flags_;
  // Listings of both kinds need the type byte to tell them apart.
  if ((flags & dir::kAnyDirectories) && (flags & dir::kListServices)) flags |= dir::kTypeBytes;
  WriteBuffer out(GetLengthFieldSize());
  dir::WriteHeader(out, dir::kQuery);
  out.AppendLong(flags);
  out.AppendShort(0);
  out.AppendWString(path_, 2);
  out.AppendShort(static_cast<uint16_t>(dataTypes_.size()));
  for (const std::string& type : dataTypes_) out.AppendString(type, 1);
  SmartPtr<ByteBuffer> message = out.ToByteBuffer();
  if (!message) return QS_InvalidMessage;
  SetRequest(message);
  return QS_ServerReq_Recv;
}

KitStatus GetDirOp::CheckResponse() {
  SmartPtr<ByteBuffer> reply = Reply();
  if (!reply) return QS_ServerReq_TryNextServer;
  return ParseListing(*reply, entities_);
}

KitStatus GetDirOp::ParseListing(const ByteBuffer& reply, std::list<SmartPtr<DirEntity>>& entities) {
  return ParseDirListing(reply, entities);
}

}  // namespace QAVAPI
