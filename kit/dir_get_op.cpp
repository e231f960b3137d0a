/*
 * Builds the query request and passes each listing reply through a limiting sink, so running
 * totals of entries and reply bytes, kept across the replies of one listing and cleared by Reset,
 * cap what reaches the entity list.
 */
#include "kit/dir_get_op.h"

#include "kit/dir_listing.h"
#include "kit/dir_protocol.h"
#include "kit/write_buffer.h"

namespace QAVAPI {
namespace {

// Passes entities on while the listing has room for them and their data
// objects, and nothing once it has run out.
class LimitedSink : public DirListingSink {
 public:
  // room is the op's entriesLeft_, held by reference, so one budget spans every reply of a
  // listing.
  LimitedSink(DirListingSink& sink, uint32_t& room) : sink_(sink), room_(room) {}

  void Expect(uint32_t flags, uint16_t count) override {
    // Once full, the sink stays full and drops everything. For example, with room 3, Expect with
    // count 2 leaves 1, and then an entity with 2 data objects sets full.
    if (full_ || count > room_) {
      full_ = true;
      return;
    }
    room_ -= count;
    sink_.Expect(flags, count);
  }

  void Add(const DirEntityView& entity) override {
    // Each entity is charged for its data objects here; the entity itself was charged when its
    // reply's count was accepted.
    if (full_ || entity.dataObjectCount > room_) {
      full_ = true;
      return;
    }
    room_ -= entity.dataObjectCount;
    sink_.Add(entity);
  }

  bool Full() const { return full_; }

 private:
  DirListingSink& sink_;
  uint32_t& room_;
  bool full_ = false;
};

}  // namespace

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
  DirEntityListSink sink(entities_);
  return TakeReply(sink);
}

void GetDirOp::Reset() {
  entities_.clear();
  // Each server tried starts again with the full budgets.
  entriesLeft_ = kMaxListingEntries;
  listingBytes_ = 0;
}

KitStatus GetDirOp::TakeReply(DirListingSink& sink) {
  SmartPtr<ByteBuffer> reply = Reply();
  if (!reply) return QS_ServerReq_TryNextServer;
  listingBytes_ += reply->length();
  // Bytes are counted before parsing, so a reply that pushes the total over the limit is rejected
  // unread.
  if (listingBytes_ > kMaxListingBytes) return QS_GetDir_ListingTooLarge;
  LimitedSink limited(sink, entriesLeft_);
  KitStatus status = ParseDirListing(*reply, limited);
  // Being full outranks the parse status, including a status saying that further replies follow.
  return limited.Full() ? QS_GetDir_ListingTooLarge : status;
}

KitStatus GetDirOp::ParseListing(const ByteBuffer& reply, std::list<SmartPtr<DirEntity>>& entities) {
  return ParseDirListing(reply, entities);
}

}  // namespace QAVAPI
