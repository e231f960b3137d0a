/*
 * Parses one listing reply in a single pass: header, server status, last-reply bit, flags and
 * entity count, then each entity as a view into the reply's bytes that is handed to the sink. The
 * flags, and with type bytes each entity's own type byte, decide which fields are read. Counts are
 * checked against the bytes left before their items are read, and a shared tally bounds items that
 * take no bytes. DirEntityListSink copies each view into a DirEntity, reading the data objects
 * again from the span already walked.
 */
#include "kit/dir_listing.h"

#include <algorithm>

#include "kit/dir_protocol.h"
#include "kit/read_buffer.h"

namespace QAVAPI {

namespace {

DirWireText ReadText(ReadBuffer& in) {
  DirWireText text;
  text.count = static_cast<uint32_t>(in.ReadLength(2));
  // Comparing against Remaining()/2 keeps count*2 from overflowing and throws before any bytes are
  // taken.
  if (text.count > in.Remaining() / 2) throw ReadBufferException();
  text.units = in.ReadBytes(text.count * 2);
  return text;
}

void ReadServiceFields(ReadBuffer& in, uint32_t flags, DirEntityView& entity) {
  if (flags & dir::kServicePath) entity.path = ReadText(in);
  if (flags & dir::kServiceName) entity.name = ReadText(in);
  if (flags & dir::kServiceAddress) {
    entity.hasNetAddress = true;
    entity.netAddressLength = static_cast<uint32_t>(in.ReadLength(1));
    entity.netAddress = in.ReadBytes(entity.netAddressLength);
  }
}

void ReadDirectoryFields(ReadBuffer& in, uint32_t flags, DirEntityView& entity) {
  if (flags & dir::kDirectoryPath) entity.path = ReadText(in);
  if (flags & dir::kDirectoryName) entity.name = ReadText(in);
  if (flags & dir::kDirectoryVisible) entity.visible = in.ReadBool();
}

// A count of items of at least minSize bytes each, checked against the
// bytes actually left before anything is made for them. Items that carry
// no field take no bytes: a reply holds at most one of them per byte of
// its own, so a few bytes cannot ask for thousands.
void CheckCount(const ReadBuffer& in, uint32_t count, uint32_t minSize, uint32_t& emptyItems) {
  // Zero-size items from every count in the reply add up in one tally that is compared with the
  // reply's whole length. Sized items are checked against what remains: with minSize 3 and 10
  // bytes left, a count of 4 throws because 4 > 10/3 = 3.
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
  // Each text costs its 2-byte length and each address or visible flag 1 byte.
  uint32_t service = ((flags & dir::kServicePath) ? 2 : 0) + ((flags & dir::kServiceName) ? 2 : 0) +
                     ((flags & dir::kServiceAddress) ? 1 : 0);
  uint32_t directory = ((flags & dir::kDirectoryPath) ? 2 : 0) + ((flags & dir::kDirectoryName) ? 2 : 0) +
                       ((flags & dir::kDirectoryVisible) ? 1 : 0);
  bool noDirectories = (flags & dir::kAnyDirectories) == 0;
  bool noServices = (flags & dir::kListServices) == 0;
  uint32_t size = 0;
  // With type bytes, a listing of services only always reads service fields, a listing of
  // directories only reads one kind or the other, and a listing of both reads nothing for an
  // unknown type.
  if (flags & dir::kTypeBytes) {
    // The type byte picks the kind; one of neither kind reads no fields.
    size = 1 + (noDirectories ? service : (noServices ? std::min(service, directory) : 0));
  } else {
    // Without type bytes and with both kinds listed, ReadEntity reads no kind fields at all.
    size = noDirectories ? service : (noServices ? directory : 0);
  }
  if (flags & dir::kDisplayName) size += 2;
  for (uint32_t flag : {dir::kLong100, dir::kLong40, dir::kLong80, dir::kLong2000}) {
    if (flags & flag) size += 4;
  }
  if (flags & dir::kDataObjects) size += 2;
  return size;
}

// One data object; with a null object only its bytes are passed over.
void ReadDataObject(ReadBuffer& in, uint32_t flags, DirDataObject* object) {
  // A type has a 1-byte length and data a 2-byte length, which is the per-object minimum that
  // ReadDataObjects checks.
  if (flags & dir::kDataObjectTypes) {
    uint32_t n = static_cast<uint32_t>(in.ReadLength(1));
    const unsigned char* type = in.ReadBytes(n);
    if (object) object->type.assign(reinterpret_cast<const char*>(type), n);
  }
  if (flags & dir::kDataObjectData) {
    uint32_t n = static_cast<uint32_t>(in.ReadLength(2));
    const unsigned char* data = in.ReadBytes(n);
    if (object) object->data = new ByteBuffer(data, n);
  }
}

void ReadDataObjects(ReadBuffer& in, uint32_t flags, DirEntityView& entity, uint32_t& emptyItems) {
  entity.dataObjectCount = in.ReadShort();
  // For example, with both type and data flags each object takes at least 3 bytes.
  uint32_t minSize = ((flags & dir::kDataObjectTypes) ? 1 : 0) + ((flags & dir::kDataObjectData) ? 2 : 0);
  CheckCount(in, entity.dataObjectCount, minSize, emptyItems);
  uint32_t start = in.Position();
  // Marks where the objects start without taking any bytes.
  entity.dataObjects = in.ReadBytes(0);
  // The objects are only walked here to bound their span; a sink that needs them parses them
  // again.
  for (uint16_t i = 0; i < entity.dataObjectCount; ++i) ReadDataObject(in, flags, nullptr);
  entity.dataObjectsLength = in.Position() - start;
}

void ReadEntity(ReadBuffer& in, uint32_t flags, uint32_t& emptyItems, DirEntityView& entity) {
  // One view is reused for every entity, so it is cleared to keep fields the flags skip from
  // holding the previous entity's values.
  entity = DirEntityView();
  if (flags & dir::kTypeBytes) entity.type = in.ReadByte();
  // Without directories listed every entity is a service, and without services every non-service
  // is a directory. With both kinds listed and a type byte that is neither, no kind fields are
  // read.
  if (entity.type == DirEntity::kService || (flags & dir::kAnyDirectories) == 0) {
    ReadServiceFields(in, flags, entity);
  } else if (entity.type == DirEntity::kDirectory || (flags & dir::kListServices) == 0) {
    ReadDirectoryFields(in, flags, entity);
  }
  if (flags & dir::kDisplayName) entity.displayName = ReadText(in);
  if (flags & dir::kLong100) entity.long100 = static_cast<int32_t>(in.ReadLong());
  if (flags & dir::kLong40) entity.long40 = static_cast<int32_t>(in.ReadLong());
  if (flags & dir::kLong80) entity.long80 = static_cast<int32_t>(in.ReadLong());
  if (flags & dir::kLong2000) entity.long2000 = static_cast<int32_t>(in.ReadLong());
  if (flags & dir::kDataObjects) ReadDataObjects(in, flags, entity, emptyItems);
}

}  // namespace

KitStatus ParseDirListing(const ByteBuffer& reply, DirListingSink& sink) {
  ReadBuffer in(reply.data(), reply.length());
  // A reply of another kind sends the op on to the next server.
  if (!dir::ReadHeader(in, dir::kListingReply)) return QS_ServerReq_TryNextServer;
  auto status = static_cast<int16_t>(in.ReadShort());
  // A negative server status becomes the result before anything is handed over.
  if (status < 0) return status;
  bool more = (in.ReadByte() & dir::kLastReply) == 0;
  uint32_t flags = in.ReadLong();
  uint16_t count = in.ReadShort();
  uint32_t emptyItems = 0;
  // The whole count is checked before Expect, so a reply that cannot hold its count hands over
  // nothing.
  CheckCount(in, count, MinEntitySize(flags), emptyItems);
  sink.Expect(flags, count);
  DirEntityView entity;
  for (uint16_t i = 0; i < count; ++i) {
    ReadEntity(in, flags, emptyItems, entity);
    // The view points into reply and is overwritten by the next entity, so the sink must copy
    // whatever it keeps.
    sink.Add(entity);
  }
  return more ? QS_ServerReq_Recv : QS_Success;
}

void DirEntityListSink::Add(const DirEntityView& view) {
  SmartPtr<DirEntity> entity = new DirEntity;
  entity->type = view.type;
  entity->path = view.path.ToString();
  entity->name = view.name.ToString();
  entity->displayName = view.displayName.ToString();
  entity->long100 = view.long100;
  entity->long40 = view.long40;
  entity->long80 = view.long80;
  entity->long2000 = view.long2000;
  entity->visible = view.visible;
  // The address is copied only when the flags asked for one; otherwise the entity has none.
  if (view.hasNetAddress) entity->netAddress = new ByteBuffer(view.netAddress, view.netAddressLength);
  // Reads the span the walk already checked, using the flags that Expect stored for this reply.
  ReadBuffer objects(view.dataObjects, view.dataObjectsLength);
  for (uint16_t i = 0; i < view.dataObjectCount; ++i) {
    DirDataObject object;
    ReadDataObject(objects, flags_, &object);
    entity->dataObjects.push_back(std::move(object));
  }
  entities_.push_back(entity);
}

KitStatus ParseDirListing(const ByteBuffer& reply, std::list<SmartPtr<DirEntity>>& entities) {
  DirEntityListSink sink(entities);
  return ParseDirListing(reply, sink);
}

}  // namespace QAVAPI
