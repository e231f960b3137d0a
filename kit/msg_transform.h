// A socket's hook over every message: outgoing messages arrive with their
// length prefix and leave with one; incoming bodies arrive without it.
#pragma once
#include "kit/byte_buffer.h"
#include "kit/status.h"

namespace QAVAPI {

class MsgTransform {
 public:
  virtual ~MsgTransform() = default;
  // 0 to go on; may replace the message.
  virtual KitStatus Outgoing(SmartPtr<ByteBuffer>& message) {
    (void)message;
    return QS_Success;
  }
  virtual KitStatus Incoming(SmartPtr<ByteBuffer>& message) {
    (void)message;
    return QS_Success;
  }
};

}  // namespace QAVAPI
