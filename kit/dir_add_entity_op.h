// Registers a service (215) or a directory (214) with the directory service.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "kit/dir_entity.h"
#include "kit/server_request_op.h"

namespace QAVAPI {

class AddEntityOp : public ServerRequestOp {
 public:
  AddEntityOp(ServerContext* context, bool isService);

  // Set before the op runs.
  void SetFlags(uint8_t flags) { flags_ = flags; }
  void SetPath(const std::u16string& path) { path_ = path; }
  void SetName(const std::u16string& name) { name_ = name; }
  void SetDisplayName(const std::u16string& displayName) { displayName_ = displayName; }
  void SetNetAddress(ByteBuffer* netAddress) { netAddress_ = netAddress; }
  void SetLifespan(uint32_t lifespan) { lifespan_ = lifespan; }
  void AddDataObject(const DirDataObject& object) { dataObjects_.push_back(object); }

  uint8_t GetFlags() const { return flags_; }
  bool IsService() const { return isService_; }
  // With flag 0x10 a successful registration of a service holds the
  // address the server saw.
  SmartPtr<ByteBuffer> GetNetAddress() const { return netAddress_; }

  KitStatus GetRequest() override;
  KitStatus CheckResponse() override;

 private:
  uint8_t flags_ = 1;
  std::u16string path_;
  std::u16string name_;
  std::u16string displayName_;
  SmartPtr<ByteBuffer> netAddress_;
  uint32_t lifespan_ = 0;
  std::list<DirDataObject> dataObjects_;
  bool isService_;
};

}  // namespace QAVAPI
