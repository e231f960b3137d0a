// One entry of a directory listing: a service or a directory with the
// fields the listing's flags asked for. A plain record, immutable once
// parsed, so it is shared without a lock.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "kit/byte_buffer.h"
#include "kit/ref_count.h"
#include "kit/socket_address.h"

namespace QAVAPI {

// Named data attached to an entity; copies share the data.
struct DirDataObject {
  std::string type;
  SmartPtr<ByteBuffer> data;
};

class DirEntity : public RefCount {
 public:
  static constexpr uint8_t kService = 'S';
  static constexpr uint8_t kDirectory = 'D';

  // Valid only when the net address holds at least the six raw bytes.
  SocketAddress GetAddress() const;

  uint8_t type = 0;
  std::u16string path;
  std::u16string name;
  std::u16string displayName;
  int32_t long100 = 0;
  int32_t long40 = 0;
  int32_t long80 = 0;
  int32_t long2000 = 0;
  bool visible = false;
  SmartPtr<ByteBuffer> netAddress;
  std::list<DirDataObject> dataObjects;
};

}  // namespace QAVAPI
