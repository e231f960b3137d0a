// Reads one listing reply of the directory service.
#pragma once
#include <list>

#include "kit/byte_buffer.h"
#include "kit/dir_entity.h"
#include "kit/status.h"

namespace QAVAPI {

// Appends the reply's entities to entities. Returns 100052 for a reply of
// another kind, the server's negative status, 100054 when more replies of
// the listing follow, else 0. A truncated reply throws ReadBufferException;
// the entities read before stay appended. So does a count of entities or
// data objects that the bytes left cannot hold (checked before any is
// made), and a reply that asks for more items carrying no bytes than it
// has bytes.
KitStatus ParseDirListing(const ByteBuffer& reply, std::list<SmartPtr<DirEntity>>& entities);

}  // namespace QAVAPI
