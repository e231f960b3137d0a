#include "kit/dir_listing.h"

#include <algorithm>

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

// A count of items of at least minSize bytes each, checked against the
// bytes actually left before anything is made for them. Items that carry
// no field take no bytes: a reply holds at most one of them per byte of
// its own, so a few bytes cannot ask for thousands.
void CheckCount(const ReadBuffer& in, uint32_t count, uint32_t minSize, uint32_t& emptyItems) {
  if (minSize == 0) {
    emptyItems += count;
    if (emptyItems > in.Length()) throw ReadBufferException();
  } else if (count > in.Remaining() / minSize) {
    throw ReadBufferException();
  }
}

// The fewest bytes one entity can take under these flags: its length
// fields with nothing behind them.
uint32_t MinEntitySize(uint32_t flags) {
  uint32_t service = ((flags & dir::kServicePath) ? 2 : 0) + ((flags & dir::kServiceName) ? 2 : 0) +
                     ((flags & dir::kServiceAddress) ? 1 : 0);
  uint32_t directory = ((flags & dir::kDirectoryPath) ? 2 : 0) + ((flags & dir::kDirectoryName) ? 2 : 0) +
                       ((flags & dir::kDirectoryVisible) ? 1 : 0);
  bool noDirectories = (flags & dir::kAnyDirectories) == 0;
  bool noServices = (flags & dir::kListServices) == 0;
  uint32_t size = 0;
  if (flags & dir::kTypeBytes) {
    // The type byte picks the kind; one of neither kind reads no fields.
    size = 1 + (noDirectories ? service : (noServices ? std::min(service, directory) : 0));
  } else {
    size = noDirectories ? service : (noServices ? directory : 0);
  }
  if (flags & dir::kDisplayName) size += 2;
  for (uint32_t flag : {dir::kLong100, dir::kLong40, dir::kLong80, dir::kLong2000}) {
    if (flags & flag) size += 4;
  }
  if (flags & dir::kDataObjects) size += 2;
  return size;
}

void ReadDataObjects(ReadBuffer& in, uint32_t flags, DirEntity& entity, uint32_t& emptyItems) {
  uint16_t count = in.ReadShort();
  uint32_t minSize = ((flags & dir::kDataObjectTypes) ? 1 : 0) + ((flags & dir::kDataObjectData) ? 2 : 0);
  CheckCount(in, count, minSize, emptyItems);
  for (uint16_t i = 0; i < count; ++i) {
    DirDataObject object;
    if (flags & dir::kDataObjectTypes) in.ReadString(object.type, 1);
    if (flags & dir::kDataObjectData) object.data = in.ReadByteBuffer(2);
    entity.dataObjects.push_back(std::move(object));
  }
}

SmartPtr<DirEntity> ReadEntity(ReadBuffer& in, uint32_t flags, uint32_t& emptyItems) {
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
  if (flags & dir::kDataObjects) ReadDataObjects(in, flags, *entity, emptyItems);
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
  uint32_t emptyItems = 0;
  CheckCount(in, count, MinEntitySize(flags), emptyItems);
  for (uint16_t i = 0; i < count; ++i) entities.push_back(ReadEntity(in, flags, emptyItems));
  return more ? QS_ServerReq_Recv : QS_Success;
}

}  // namespace QAVAPI
