// Reads one listing reply of the directory service.
#pragma once
#include <list>

#include "kit/byte_buffer.h"
#include "kit/dir_entity.h"
#include "kit/dir_entity_view.h"
#include "kit/status.h"

namespace QAVAPI {

// Hands the reply's entities to sink. Returns 100052 for a reply of
// another kind, the server's negative status, 100054 when more replies of
// the listing follow, else 0. A truncated reply throws ReadBufferException;
// the entities read before have been handed over. So does a count of
// entities or data objects that the bytes left cannot hold (checked before
// any is handed over), and a reply that asks for more items carrying no
// bytes than it has bytes.
KitStatus ParseDirListing(const ByteBuffer& reply, DirListingSink& sink);
// The same, appending a DirEntity per entity.
KitStatus ParseDirListing(const ByteBuffer& reply, std::list<SmartPtr<DirEntity>>& entities);

// Builds a DirEntity per entity; the data objects are read again from the
// bytes the walk has already checked.
class DirEntityListSink : public DirListingSink {
 public:
  explicit DirEntityListSink(std::list<SmartPtr<DirEntity>>& entities) : entities_(entities) {}

  void Expect(uint32_t flags, uint16_t) override { flags_ = flags; }
  void Add(const DirEntityView& view) override;

 private:
  uint32_t flags_ = 0;
  std::list<SmartPtr<DirEntity>>& entities_;
};

}  // namespace QAVAPI
