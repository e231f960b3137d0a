// Renews the lifespan of a registered service (205) or directory (204).
#pragma once
#include <cstdint>
#include <string>

#include "kit/byte_buffer.h"
#include "kit/server_request_op.h"

namespace QAVAPI {

class RenewEntityOp : public ServerRequestOp {
 public:
  RenewEntityOp(ServerContext* context, bool isService);

  // Set before the op runs.
  void SetPath(const std::u16string& path) { path_ = path; }
  void SetName(const std::u16string& name) { name_ = name; }
  void SetNetAddress(ByteBuffer* netAddress) { netAddress_ = netAddress; }
  void SetLifespan(uint32_t lifespan) { lifespan_ = lifespan; }
  bool IsService() const { return isService_; }

  KitStatus GetRequest() override;
  KitStatus CheckResponse() override;

 private:
  std::u16string path_;
  std::u16string name_;
  SmartPtr<ByteBuffer> netAddress_;
  uint32_t lifespan_ = 0;
  bool isService_;
};

}  // namespace QAVAPI
