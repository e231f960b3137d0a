/*
 * Decodes a net address longer than five bytes; otherwise returns a default address.
 */
#include "kit/dir_entity.h"

namespace QAVAPI {

SocketAddress DirEntity::GetAddress() const {
  SocketAddress address;
  if (netAddress && netAddress->length() > 5) address.SetFromRaw(netAddress->data());
  return address;
}

}  // namespace QAVAPI
