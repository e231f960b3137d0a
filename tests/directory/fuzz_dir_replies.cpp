// Directory listing and status replies from an untrusted server: the
// parsers must end with a status or ReadBufferException, never read past
// the message, and give only the statuses they promise.
#include <cstdint>
#include <cstdlib>
#include <list>

#include "kit/dir_listing.h"
#include "kit/dir_status_reply.h"
#include "kit/read_buffer.h"

using namespace QAVAPI;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t selector = data[0];
  // An exactly sized copy, so a read past the end is caught.
  SmartPtr<ByteBuffer> reply = new ByteBuffer(data + 1, static_cast<uint32_t>(size - 1));
  try {
    if (selector & 1) {
      std::list<SmartPtr<DirEntity>> entities;
      KitStatus status = ParseDirListing(*reply, entities);
      if (status != QS_Success && status != QS_ServerReq_Recv && status != QS_ServerReq_TryNextServer &&
          (status >= 0 || status < -32768)) {
        std::abort();
      }
      for (const SmartPtr<DirEntity>& entity : entities) {
        entity->GetAddress();
        for (const DirDataObject& object : entity->dataObjects) {
          if (object.data && object.data->length() > reply->length()) std::abort();
        }
      }
    } else {
      SmartPtr<ByteBuffer> address;
      KitStatus status = ParseDirStatusReply(*reply, (selector & 2) != 0, &address);
      if (status != QS_ServerReq_TryNextServer && (status > 32767 || status < -32768)) std::abort();
      if (address && address->length() > reply->length()) std::abort();
    }
  } catch (const ReadBufferException&) {
  }
  return 0;
}
