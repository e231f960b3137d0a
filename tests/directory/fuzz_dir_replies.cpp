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

namespace {

// Every field of a view must lie inside the reply.
class CheckingSink : public DirListingSink {
 public:
  explicit CheckingSink(const ByteBuffer& reply) : begin_(reply.data()), end_(reply.data() + reply.length()) {}
  void Expect(uint32_t, uint16_t) override {}
  void Add(const DirEntityView& entity) override {
    for (const DirWireText* text : {&entity.path, &entity.name, &entity.displayName}) {
      if (text->count != 0) Inside(text->units, 2 * static_cast<size_t>(text->count));
    }
    if (entity.netAddressLength != 0) Inside(entity.netAddress, entity.netAddressLength);
    if (entity.dataObjectsLength != 0) Inside(entity.dataObjects, entity.dataObjectsLength);
  }

 private:
  void Inside(const unsigned char* p, size_t n) const {
    if (p < begin_ || p > end_ || n > static_cast<size_t>(end_ - p)) std::abort();
  }
  const unsigned char* begin_;
  const unsigned char* end_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t selector = data[0];
  // An exactly sized copy, so a read past the end is caught.
  SmartPtr<ByteBuffer> reply = new ByteBuffer(data + 1, static_cast<uint32_t>(size - 1));
  try {
    if (selector & 1) {
      // The views first, then the entities built from them.
      CheckingSink sink(*reply);
      try {
        ParseDirListing(*reply, sink);
      } catch (const ReadBufferException&) {
      }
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
