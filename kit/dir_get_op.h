// Lists a directory of the directory service (query 103). The listing may
// come in several replies; all of them gather in the entity list, which
// starts afresh on every server tried. A listing beyond kMaxListingEntries
// entries (its entities and their data objects) or kMaxListingBytes bytes
// of replies fails with QS_GetDir_ListingTooLarge.
#pragma once
#include <cstdint>
#include <list>
#include <set>
#include <string>

#include "kit/dir_entity.h"
#include "kit/dir_entity_view.h"
#include "kit/server_request_op.h"

namespace QAVAPI {

class GetDirOp : public ServerRequestOp {
 public:
  // Directories and services with type bytes, display names, data
  // objects, directory names, service names and addresses.
  static constexpr uint32_t kDefaultFlags = 0x6020837;
  // Far beyond any real directory, and what a listing holds in memory
  // stays within a few hundred MB whatever the server sends.
  static constexpr uint32_t kMaxListingEntries = 200000;
  static constexpr uint64_t kMaxListingBytes = 64u << 20;

  explicit GetDirOp(ServerContext* context);

  // Set before the op runs.
  void SetFlags(uint32_t flags) { flags_ = flags; }
  void SetPath(const std::u16string& path) { path_ = path; }
  void AddDataType(const std::string& type) { dataTypes_.insert(type); }

  uint32_t GetFlags() const { return flags_; }
  const std::u16string& GetPath() const { return path_; }
  const std::set<std::string>& GetDataTypes() const { return dataTypes_; }
  // The result; read it once the op has finished.
  const std::list<SmartPtr<DirEntity>>& GetEntities() const { return entities_; }

  KitStatus GetRequest() override;
  KitStatus CheckResponse() override;
  void Reset() override;

  static KitStatus ParseListing(const ByteBuffer& reply, std::list<SmartPtr<DirEntity>>& entities);

 protected:
  // Hands the reply's entities to sink while the listing keeps within its
  // limits.
  KitStatus TakeReply(DirListingSink& sink);

 private:
  uint32_t flags_ = kDefaultFlags;
  std::u16string path_;
  std::set<std::string> dataTypes_;
  std::list<SmartPtr<DirEntity>> entities_;
  uint32_t entriesLeft_ = kMaxListingEntries;
  uint64_t listingBytes_ = 0;
};

}  // namespace QAVAPI
