// Lists a directory of the directory service (query 103). The listing may
// come in several replies; all of them gather in the entity list, which
// starts afresh on every server tried.
#pragma once
#include <cstdint>
#include <list>
#include <set>
#include <string>

#include "kit/dir_entity.h"
#include "kit/server_request_op.h"

namespace QAVAPI {

class GetDirOp : public ServerRequestOp {
 public:
  // Directories and services with type bytes, display names, data
  // objects, directory names, service names and addresses.
  static constexpr uint32_t kDefaultFlags = 0x6020837;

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
  void Reset() override { entities_.clear(); }

  static KitStatus ParseListing(const ByteBuffer& reply, std::list<SmartPtr<DirEntity>>& entities);

 private:
  uint32_t flags_ = kDefaultFlags;
  std::u16string path_;
  std::set<std::string> dataTypes_;
  std::list<SmartPtr<DirEntity>> entities_;
};

}  // namespace QAVAPI
