#include "kit/dir_listing.h"

#include "kit/dir_protocol.h"
#include "kit/read_buffer.h"

namespace QAVAPI {

namespace {

void ReadServiceFields(ReadBuffer& in, uint32_t flags, DirEntity& entity) {
  if (flags & dir::kServicePath) in.ReadWString(entity.path, 2);
  if (flags & dir::kServiceName) in.ReadWString(entity.name, 2);
  if (flags & dir::kServiceAddress) entity.netAddress = in.ReadByteBuffer(1);
}

void ReadDirectoryFields(ReadBuffer& in, uint32_t flags, DirEntity& entity) {
  if (flags & dir::kDirectoryPath) in.ReadWString(entity.path, 2);
  if (flags & dir::kDirectoryName) in.ReadWString(entity.name, 2);
  if (flags & dir::kDirectoryVisible) entity.visible = in.ReadBool();
}

// Data objects without type names and contents take no bytes, so a few
// bytes could ask for billions of them; one reply may hold this many.
constexpr uint32_t kMaxEmptyObjects = 0xFFFF;

void ReadDataObjects(ReadBuffer& in, uint32_t flags, DirEntity& entity, uint32_t& emptyObjects) {
  uint16_t count = in.ReadShort();
  if ((flags & (dir::kDataObjectTypes | dir::kDataObjectData)) == 0) {
    emptyObjects += count;
    if (emptyObjects > kMaxEmptyObjects) throw ReadBufferException();
  }
  for (uint16_t i = 0; i < count; ++i) {
    DirDataObject object;
    if (flags & dir::kDataObjectTypes) in.ReadString(object.type, 1);
    if (flags & dir::kDataObjectData) object.data = in.ReadByteBuffer(2);
    entity.dataObjects.push_back(std::move(object));
  }
}

SmartPtr<DirEntity> ReadEntity(ReadBuffer& in, uint32_t flags, uint32_t& emptyObjects) {
  SmartPtr<DirEntity> entity = new DirEntity;
  if (flags & dir::kTypeBytes) entity->type = in.ReadByte();
  if (entity->type == DirEntity::kService || (flags & dir::kAnyDirectories) == 0) {
    ReadServiceFields(in, flags, *entity);
  } else if (entity->type == DirEntity::kDirectory || (flags & dir::kListServices) == 0) {
    ReadDirectoryFields(in, flags, *entity);
  }
  if (flags & dir::kDisplayName) in.ReadWString(entity->displayName, 2);
  if (flags & dir::kLong100) entity->long100 = static_cast<int32_t>(in.ReadLong());
  if (flags & dir::kLong40) entity->long40 = static_cast<int32_t>(in.ReadLong());
  if (flags & dir::kLong80) entity->long80 = static_cast<int32_t>(in.ReadLong());
  if (flags & dir::kLong2000) entity->long2000 = static_cast<int32_t>(in.ReadLong());
  if (flags & dir::kDataObjects) ReadDataObjects(in, flags, *entity, emptyObjects);
  return entity;
}

}  // namespace

KitStatus ParseDirListing(const ByteBuffer& reply, std::list<SmartPtr<DirEntity>>& entities) {
  ReadBuffer in(reply.data(), reply.length());
  if (!dir::ReadHeader(in, dir::kListingReply)) return QS_ServerReq_TryNextServer;
  auto status = static_cast<int16_t>(in.ReadShort());
  if (status < 0) return status;
  bool more = (in.ReadByte() & dir::kLastReply) == 0;
  uint32_t flags = in.ReadLong();
  uint16_t count = in.ReadShort();
  uint32_t emptyObjects = 0;
  for (uint16_t i = 0; i < count; ++i) entities.push_back(ReadEntity(in, flags, emptyObjects));
  return more ? QS_ServerReq_Recv : QS_Success;
}

}  // namespace QAVAPI
